// Declares variables from the input and substitutes into its last line.
// Lines before the last are "name=value"; a value starting with "#" is an
// integer, with "." a float, otherwise a string. "name<format" formats the
// last integer into the string variable name as VarIntToStr does, and
// "name<<template" fills the template's "#" with the last string as
// VarStrToStr does.

#include "variables/VariableManager.h"

#include "foundation/Msg.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *aData, std::size_t aSize)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(aData), qsizetype(aSize));
    const QStringList lines = input.split(QLatin1Char('\n'));
    TVariableManager store;
    std::int64_t lastInteger = 0;
    QString lastString;
    for (qsizetype i = 0; i + 1 < lines.size() && i < 64; ++i) {
        const qsizetype lt = lines[i].indexOf(QLatin1Char('<'));
        if (lt > 0 && (lines[i].indexOf(QLatin1Char('=')) < 0 || lines[i].indexOf(QLatin1Char('=')) > lt)) {
            const QString name = lines[i].left(lt);
            try {
                if (lines[i].mid(lt + 1).startsWith(QLatin1Char('<')))
                    (void)store.SetStrToStr(lastString, name, lines[i].mid(lt + 2));
                else
                    (void)store.SetIntToStr(name, lines[i].mid(lt + 1), lastInteger);
            } catch (const Exception &) {
            }
            continue;
        }
        const qsizetype eq = lines[i].indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString name = lines[i].left(eq);
        const QString value = lines[i].mid(eq + 1);
        try {
            if (value.startsWith(QLatin1Char('#'))) {
                lastInteger = std::int64_t(value.mid(1).toLongLong());
                store.SetValue(name, lastInteger);
            } else if (value.startsWith(QLatin1Char('.'))) {
                store.SetValue(name, value.mid(1).toDouble());
            } else {
                lastString = value;
                store.SetValue(name, value);
            }
            (void)store.Update(name, value);
        } catch (const Exception &) {
        }
    }
    const QString result = store.InsertValues(lines.last());
    (void)result;
    store.ResetValues();
    return 0;
}
