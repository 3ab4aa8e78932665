/*
 * Turns the command-line words into property values through the class's reflection info. Parse
 * keeps the raw words and sorts each into a switch, the command or an ignored word. applySwitch
 * converts a switch's text to the property's type before setting it. xParams makes the single
 * instance on first use.
 */
#include "app/txparams.h"

#include "core/logger.h"
#include "core/reflection/reflect.h"

ZR_REGISTER(txParams, "xAppMan")
{
    c.prop("Command", &txParams::Command).attr("help=Command action.").attr("value=command-action");
    c.prop("sleepms", &txParams::sleepms).attr("help=sleep time").attr("value=ms");
    c.prop("folder", &txParams::folder).attr("help=Define local install folder.");
    c.prop("Silent", &txParams::Silent).attr("help=Silent mode.");
    c.prop("noSplash", &txParams::noSplash).attr("help=No splash screen");
    c.prop("noHide", &txParams::noHide).attr("help=No Hide");
    c.prop("show", &txParams::show).attr("help=Show apps on start");
}

txParams& xParams()
{
    static txParams* const params = newObject<txParams>();
    return *params;
}

void txParams::Parse(const QStringList& aParams)
{
    m_params << aParams;
    bool haveCommand = false;
    for (const QString& word : aParams) {
        QString body = word;
        const bool hyphens = body.startsWith(QStringLiteral("--"));
        if (hyphens)
            body = body.mid(2);
        const qsizetype eq = body.indexOf(u'=');
        // A word is a switch when it began with "--" or has "=" after its first character:
        // "nosplash=1" is one, while "=x" is not and can become the command.
        if (hyphens || eq > 0) {
            const QString name = eq < 0 ? body : body.left(eq);
            const QString value = eq < 0 ? QString() : body.mid(eq + 1);
            applySwitch(name, eq < 0 ? nullptr : &value, word);
        } else if (!word.startsWith(u'-') && !haveCommand) {
            Command = word;
            haveCommand = true;
        } else {
            vyrn().Send(QStringLiteral("parameter ignored"), word, xWarn);
        }
    }
}

bool txParams::applySwitch(const QString& name, const QString* value, const QString& word)
{
    const PropInfo* p = name.isEmpty() ? nullptr : classInfo().property(name);
    if (!p) {
        vyrn().Send(QStringLiteral("unknown switch ignored"), word, xWarn);
        return false;
    }
    TValue v;
    if (p->type == typeOf<bool>()) {
        // A bare bool flag means true; any text other than 1, 0, true or false leaves the value
        // empty.
        const QString t = value ? value->trimmed().toLower() : QStringLiteral("true");
        if (t == u"1" || t == u"true")
            v = TValue::from(true);
        else if (t == u"0" || t == u"false")
            v = TValue::from(false);
    } else if (p->kind() == TypeKind::Integer) {
        bool ok = false;
        // An integer switch without a value, or with text such as "5x", yields no value and is
        // ignored.
        const int n = value ? value->trimmed().toInt(&ok) : 0;
        if (ok)
            v = TValue::from(n);
    } else if (value) {
        v = TValue::from(*value);
    }
    if (v.isEmpty() || !p->set(this, v)) {
        vyrn().Send(QStringLiteral("switch value ignored"), word, xWarn);
        return false;
    }
    return true;
}
