// A picture from a server is drawn from its own content only: an SVG that names a local file
// (an <image> by absolute or relative path, an xml-stylesheet instruction, an SVG inside a data:
// address) is drawn without it and the file is never opened, by any of the ways the program
// draws or decodes SVG; one with a DOCTYPE (an external entity) is refused whole; a data:
// picture inside the SVG stays, unless it would decode huge.
// Opening is watched with inotify on the folder that holds the named files.
#include "services/client/icons/bitmapcollection.h"
#include "services/client/icons/svgowncontent.h"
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
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0)
            inotify_add_watch(m_fd, QFile::encodeName(m_dir.path()).constData(), IN_OPEN | IN_ACCESS);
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

// Every way the program draws or decodes SVG text, each giving the picture's centre pixel
// (0 when it refused the picture).
struct Drawer {
    const char* name;
    std::function<QRgb(const QByteArray&)> draw;
};

const std::vector<Drawer>& drawers()
{
    static const std::vector<Drawer> all {
        {"the capped loader",
         [](const QByteArray& svg) -> QRgb {
             QSvgRenderer r;
             if (!loadCappedSvg(r, svg))
                 return 0;
             QImage out(16, 16, QImage::Format_ARGB32);
             out.fill(Qt::transparent);
             QPainter p(&out);
             r.render(&p);
             p.end();
             return centre(out);
         }},
        {"a symbol on a window",
         [](const QByteArray& svg) -> QRgb {
             SvgSymbol s;
             s.resize(16, 16);
             return s.setSvg(svg) ? centre(s.grab().toImage()) : 0;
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
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString why;
        EXPECT_EQ(svgOwnContent(row.svg, &why).toStdString(), row.expected.toStdString());
        EXPECT_EQ(why.isEmpty(), !row.expected.isEmpty()) << why.toStdString();
    }
}
