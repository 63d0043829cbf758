// Transform must either give a text or raise its one error, for any bytes.

#include "foundation/EscTaggedString.h"
#include "foundation/Msg.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Capturing tags go through a path the standard table never takes.
class TCaptureFunction : public TTagFunction
{
public:
    TCaptureFunction()
        : TTagFunction("\\V{", '}')
    {
    }
    QString GetData() override { return fsData + fsData; }
};

void Setup()
{
    RegisterStandardEscapeTags();
    TEscTaggedString::Instance()->Add(std::make_unique<TCaptureFunction>());
    TEscTaggedString::Instance()->Add("\\AB", "ab");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *aData, std::size_t aSize)
{
    static const bool ready = (Setup(), true);
    (void)ready;
    const QString text = QString::fromLatin1(reinterpret_cast<const char *>(aData), qsizetype(aSize));
    try {
        const QString result = TEscTaggedString::Transform(text);
        // Tags only ever shorten a text, except the doubling capture.
        if (result.size() > 2 * text.size())
            std::abort();
    } catch (const Exception &e) {
        if (!e.Message().startsWith(QStringLiteral("Unknown tag in string \"")))
            std::abort();
    }
    for (int tag : { 0x00, 0x0D, 0x41, 0xFF })
        if (TEscTaggedString::ReplaceHexTag(text, static_cast<unsigned char>(tag)).size() > text.size())
            std::abort();
    return 0;
}
