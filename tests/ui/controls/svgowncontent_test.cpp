// A picture from a server is drawn from its own content only: an SVG that names a local file
// (an <image> by absolute or relative path, an xml-stylesheet instruction, an SVG inside a data:
// address) is drawn without it and the file is never opened, by any of the ways the program
// draws or decodes SVG; one with a DOCTYPE (an external entity) is refused whole; a data:
// picture inside the SVG stays, unless it would decode huge, and reaches Qt without its text.
// An <image> is its own only by a data: address: Qt reads "#..." and "DATA:..." as file paths.
// A picture whose drawing would walk or draw too much is left out by every way the program draws.
// Opening is watched with inotify on the folder that holds the named files.
#include "services/client/icons/bitmapcollection.h"
#include "services/client/icons/svgowncontent.h"
#include "tests/support/hostilesvgs.h"
#include "tests/support/pictures.h"
#include "tests/support/testfiles.h"
#include "ui/controls/bitmappicture.h"
#include "ui/controls/svgdrawing.h"
#include "ui/controls/svgsymbol.h"
#include "ui/controls/svgtext.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <functional>
#include <vector>

QCoreApplication* zelvoMakeTestApplication(int& argc, char** argv)
{
    // SVG icons are drawn through the bounded drawing, plugged in as start-up does.
    initSvgIconDrawing();
    return new QApplication(argc, argv);
}

namespace {

constexpr QRgb kOwn = 0xFF22AA66; // what the pictures draw themselves
constexpr QRgb kOutside = 0xFFFF0000; // what the files they name would draw
constexpr QRgb kEmbedded = 0xFF0000FF; // a data: picture inside the SVG

// 5600 x 5600 in the outside colour, a few dozen KB.
QByteArray hugePng()
{
    QImage i(5600, 5600, QImage::Format_Indexed8);
    i.setColorTable({kOutside});
    i.fill(0);
    return encodedImage(i);
}

// The files a picture names, and who opened them.
class WatchedFolder {
public:
    WatchedFolder()
    {
        writeFile(path(QStringLiteral("red.png")), solidImage(kOutside));
        writeFile(path(QStringLiteral("red.css")), "rect { fill: #ff0000 }\n");
        writeFile(path(QStringLiteral("secret.txt")), "secret\n");
        // Names Qt reads as file paths though they look like the picture's own.
        writeFile(path(QStringLiteral("#/red.png")), solidImage(kOutside));
        writeFile(path(QStringLiteral("#red.png")), solidImage(kOutside));
        writeFile(path(QStringLiteral("DATA:red.png")), solidImage(kOutside));
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0)
            for (const QString& dir : {m_dir.path(), path(QStringLiteral("#"))})
                inotify_add_watch(m_fd, QFile::encodeName(dir).constData(), IN_OPEN | IN_ACCESS);
    }
    ~WatchedFolder()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool watching() const { return m_fd >= 0; }
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // The names opened or read since the last call.
    QStringList touched()
    {
        QStringList names;
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                if (e->len > 0)
                    names << QString::fromLocal8Bit(e->name);
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        names.removeDuplicates();
        return names;
    }

private:
    QTemporaryDir m_dir;
    int m_fd = -1;
};

QByteArray svg16(const QByteArray& prolog, const QByteArray& body)
{
    return prolog +
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"16\" "
        "height=\"16\">" +
        body + "</svg>";
}

QRgb centre(const QImage& image)
{
    return image.isNull() ? 0
                          : image.convertToFormat(QImage::Format_ARGB32).pixel(image.width() / 2, image.height() / 2);
}

// What a control draws itself, without the window's background.
QImage drawnAlone(QWidget& w)
{
    QImage out(w.size(), QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    w.render(&out, QPoint(), QRegion(), QWidget::RenderFlags());
    return out;
}

// Every way the program draws or decodes SVG text, each giving the picture's centre pixel
// (0 when it refused the picture).
struct Drawer {
    const char* name;
    std::function<QRgb(const QByteArray&)> draw;
};

const std::vector<Drawer>& drawers()
{
    static const std::vector<Drawer> all {
        {"the capped loader and the bounded drawing",
         [](const QByteArray& svg) -> QRgb {
             QSvgRenderer r;
             if (!loadCappedSvg(r, svg))
                 return 0;
             QImage out(16, 16, QImage::Format_ARGB32);
             out.fill(Qt::transparent);
             QPainter p(&out);
             drawSvgWithin(r, p, QRectF(0, 0, 16, 16));
             p.end();
             return centre(out);
         }},
        {"a symbol on a window",
         [](const QByteArray& svg) -> QRgb {
             SvgSymbol s;
             s.resize(16, 16);
             return s.setSvg(svg) ? centre(drawnAlone(s)) : 0;
         }},
        {"a picture of the bitmap container",
         [](const QByteArray& svg) -> QRgb {
             const BitmapItem item {QStringLiteral("i"), svg, "svg", {}};
             return centre(bitmapPicture(&item, QSize(16, 16)).toImage());
         }},
        {"the bitmap container's decode",
         [](const QByteArray& svg) -> QRgb {
             BitmapCollection bc;
             try {
                 return centre(bc.add(QStringLiteral("i"), svg, QStringLiteral("i.svg"))->picture(QSize(16, 16)));
             } catch (const std::exception&) {
                 return 0;
             }
         }},
    };
    return all;
}

} // namespace

TEST(SvgOwnContent, APictureNeverOpensTheFilesItNames)
{
    WatchedFolder folder;
    ASSERT_TRUE(folder.watching()) << "inotify";
    const QByteArray red = QFile::encodeName(folder.path(QStringLiteral("red.png")));
    const QByteArray own = "<rect width=\"16\" height=\"16\" fill=\"#22aa66\"/>";
    struct Row {
        const char* name;
        QByteArray svg;
        QRgb drawn; // 0: refused
    };
    const std::vector<Row> rows {
        {"an image by absolute path", svg16("", own + "<image xlink:href=\"" + red + "\" width=\"16\" height=\"16\"/>"),
         kOwn},
        {"an image by a path relative to the working folder",
         svg16("", own + "<image xlink:href=\"red.png\" width=\"16\" height=\"16\"/>"), kOwn},
        {"an image under another prefix and in a group",
         svg16("", "<g>" + own + "<image q:href=\"" + red + "\" xmlns:q=\"http://www.w3.org/1999/xlink\"/></g>"), kOwn},
        // Without a fill of its own the rectangle is black; the style sheet would make it red.
        {"a style sheet instruction",
         svg16("<?xml version=\"1.0\"?><?xml-stylesheet type=\"text/css\" href=\"" +
                   QFile::encodeName(folder.path(QStringLiteral("red.css"))) + "\"?>",
               "<rect width=\"16\" height=\"16\"/>"),
         0xFF000000},
        {"an external entity",
         svg16("<!DOCTYPE svg [<!ENTITY s SYSTEM \"file://" +
                   QFile::encodeName(folder.path(QStringLiteral("secret.txt"))) + "\">]>",
               own + "<text>&s;</text>"),
         0},
        {"an internal entity", svg16("<!DOCTYPE svg [<!ENTITY s \"x\">]>", own + "<text>&s;</text>"), 0},
        {"a data: picture stays",
         svg16("",
               own + "<image xlink:href=\"data:image/png;base64," + solidImage(kEmbedded).toBase64() +
                   "\" width=\"16\" height=\"16\"/>"),
         kEmbedded},
        {"a data: SVG that names the file",
         svg16("",
               own + "<image xlink:href=\"data:image/svg+xml;base64," +
                   svg16("", "<image xlink:href=\"" + red + "\" width=\"16\" height=\"16\"/>").toBase64() +
                   "\" width=\"16\" height=\"16\"/>"),
         kOwn},
        {"a data: picture that decodes huge",
         svg16("",
               own + "<image xlink:href=\"data:image/png;base64," + hugePng().toBase64() +
                   "\" width=\"16\" height=\"16\"/>"),
         kOwn},
        {"an image under \"#/\", a folder below the working folder",
         svg16("", own + "<image xlink:href=\"#/red.png\" width=\"16\" height=\"16\"/>"), kOwn},
        {"an image by \"#\" and a file name",
         svg16("", own + "<image xlink:href=\"#red.png\" width=\"16\" height=\"16\"/>"), kOwn},
        {"an image by an upper-case DATA: name",
         svg16("", own + "<image xlink:href=\"DATA:red.png\" width=\"16\" height=\"16\"/>"), kOwn},
        {"a data: picture with a deflate bomb in its text stays",
         svg16("",
               own + "<image xlink:href=\"data:image/png;base64," +
                   pngWithTextBombs(kEmbedded, 16, 1 << 20).toBase64() + "\" width=\"16\" height=\"16\"/>"),
         kEmbedded},
        {"a link to a fragment stays",
         svg16("", "<defs><rect id=\"r\" width=\"16\" height=\"16\" fill=\"#22aa66\"/></defs><use xlink:href=\"#r\"/>"),
         kOwn},
    };
    // A relative name is looked for in the working folder.
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder.path(QString())));
    folder.touched();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const Drawer& d : drawers()) {
            SCOPED_TRACE(d.name);
            EXPECT_EQ(d.draw(row.svg), row.drawn) << std::hex << row.drawn;
            EXPECT_EQ(folder.touched(), QStringList()) << "a file the picture names was opened";
        }
    }
    QDir::setCurrent(before);
}

TEST(SvgOwnContent, TextThatNamesNothingOutsideIsLeftAsItIs)
{
    struct Row {
        const char* name;
        QByteArray svg;
        QByteArray expected; // empty: refused
    };
    const QByteArray png = pngOfCriticalChunks(kEmbedded, 8);
    const QByteArray plain = svg16("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- art -->",
                                   "<rect width=\"16\" height=\"16\" fill=\"url(#g)\"/>");
    const std::vector<Row> rows {
        {"a picture with its own references only", plain, plain},
        {"an outside link is taken out of its element, which stays",
         "<svg xmlns=\"http://www.w3.org/2000/svg\"><a href=\"https://127.0.0.1/x\"><rect width=\"1\" "
         "height=\"1\"/></a></svg>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><svg xmlns=\"http://www.w3.org/2000/svg\"><a><rect width=\"1\" "
         "height=\"1\"/></a></svg>\n"},
        {"not well-formed", "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect></svg>", QByteArray()},
        {"a DOCTYPE without entities", "<!DOCTYPE svg><svg xmlns=\"http://www.w3.org/2000/svg\"/>", QByteArray()},
        {"a reference to a fragment with a \"/\" is taken out",
         "<svg xmlns=\"http://www.w3.org/2000/svg\"><use href=\"#/x.png\"/></svg>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><svg xmlns=\"http://www.w3.org/2000/svg\"><use/></svg>\n"},
        {"a data: PNG reaches the reader without its text",
         "<svg xmlns=\"http://www.w3.org/2000/svg\"><image href=\"data:image/png;base64," +
             pngWithChunksAfterHeader(png, pngChunk("tEXt", QByteArray("Comment\0hi", 10))).toBase64() + "\"/></svg>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><svg xmlns=\"http://www.w3.org/2000/svg\"><image "
         "href=\"data:image/png;base64," +
             png.toBase64() + "\"/></svg>\n"},
        {"nested uses that walk 10^6 elements", nestedUsesSvg(6), QByteArray()},
        {"a use that reaches itself",
         "<svg xmlns=\"http://www.w3.org/2000/svg\"><g id=\"a\"><use href=\"#a\"/></g></svg>", QByteArray()},
        {"10,001 characters of text",
         "<svg xmlns=\"http://www.w3.org/2000/svg\"><text>" + QByteArray(10001, 'W') + "</text></svg>", QByteArray()},
        // Qt's reader adds each stop of a gradient by a search through the stops before it.
        {"a gradient of 257 stops", gradientStopsSvg(257), QByteArray()},
        {"a gradient of 256 stops is taken", gradientStopsSvg(256), gradientStopsSvg(256)},
        {"10,000 characters of text are taken",
         "<svg xmlns=\"http://www.w3.org/2000/svg\"><text>" + QByteArray(10000, 'W') + "</text></svg>",
         "<svg xmlns=\"http://www.w3.org/2000/svg\"><text>" + QByteArray(10000, 'W') + "</text></svg>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString why;
        EXPECT_EQ(svgOwnContent(row.svg, &why).toStdString(), row.expected.toStdString());
        EXPECT_EQ(why.isEmpty(), !row.expected.isEmpty()) << why.toStdString();
    }
}

TEST(SvgOwnContent, APictureThatTakesTooMuchToDrawIsLeftOut)
{
    struct Row {
        const char* name;
        QByteArray svg;
        QRgb drawn; // 0: left out
    };
    const std::vector<Row> rows {
        // Over a second of plain drawing at 16 pixels, and a minute at 512.
        {"20 thick dashed lines", dashedStrokesSvg(20), 0},
        {"3,000 lines of outlined text", strokedTextsSvg(3000), 0},
        {"nested uses that name 10^11 rectangles", nestedUsesSvg(11), 0},
        {"a dashed border is drawn",
         svg16("",
               "<rect width=\"16\" height=\"16\" fill=\"#22aa66\" stroke=\"#000\" stroke-width=\"2\" "
               "stroke-dasharray=\"2 1\"/>"),
         kOwn},
        {"a line of outlined text is drawn",
         svg16("",
               "<rect width=\"16\" height=\"16\" fill=\"#22aa66\"/><text x=\"0\" y=\"4\" font-size=\"4\" "
               "stroke=\"#000\" stroke-width=\"0.2\">WWWW</text>"),
         kOwn},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const Drawer& d : drawers()) {
            SCOPED_TRACE(d.name);
            EXPECT_EQ(d.draw(row.svg), row.drawn) << std::hex << d.draw(row.svg);
        }
    }
}
