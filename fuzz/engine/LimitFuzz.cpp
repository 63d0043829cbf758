// The limits of the measuring commands as definition lines write them: an
// optional offset variable, then a number. A limit either parses to a
// finite value or raises its coded error; a limit the command keeps is
// finite and reads back with the offset variable's value added.

#include "FuzzSupport.h"

#include "engine/Command.h"
#include "engine/Device.h"

#include "foundation/Msg.h"
#include "variables/VariableManager.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using FuzzSupport::Check;

class TFuzzDevice : public TDevice
{
public:
    void Info(QString &sName, QString &sVersion) const override
    {
        sName = QStringLiteral("Fuzz device");
        sVersion = QStringLiteral("1");
    }
    void Init(const QString &) override { }
};

class TFuzzAnalyser : public TCmdAnalyser
{
public:
    using TCmdAnalyser::TCmdAnalyser;
    void Execute(const QString &) override { }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *aData, std::size_t aSize)
{
    static const bool ready = [] {
        TVariableManager::Instance()->SetValue(QStringLiteral("Offset"), 1.5);
        TVariableManager::Instance()->SetValue(QStringLiteral("Count"), std::int64_t(3));
        TVariableManager::Instance()->SetValue(QStringLiteral("Name"), QStringLiteral("x"));
        return true;
    }();
    (void)ready;
    const QString text = QString::fromLatin1(reinterpret_cast<const char *>(aData), qsizetype(aSize));
    static TFuzzDevice device;
    TFuzzAnalyser analyser(&device);
    try {
        analyser.SetMinLimit(text);
        Check(std::isfinite(analyser.frMinValue));
        (void)analyser.MinValue();
    } catch (const Exception &) {
    }
    try {
        analyser.SetMaxLimit(text.trimmed());
        Check(std::isfinite(analyser.frMaxValue));
        (void)analyser.MaxValue();
    } catch (const Exception &) {
    }
    return 0;
}
