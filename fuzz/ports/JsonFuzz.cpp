// The JSON data commands' readers: the expected terms of a definition line
// and the response of a peer, checked against each other. The input is
// "terms NUL response" (one character per byte, as the port delivers it).

#include "devices/ports/JsonTerms.h"

#include "foundation/Msg.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *aData, std::size_t aSize)
{
    const QByteArray input(reinterpret_cast<const char *>(aData), qsizetype(aSize));
    const qsizetype nul = input.indexOf('\0');
    const QString terms = QString::fromLatin1(nul < 0 ? input : input.left(nul));
    const QString response = QString::fromLatin1(nul < 0 ? input : input.mid(nul + 1));
    std::vector<TJsonTerm> expected;
    try {
        expected = LoadJsonTerms(terms);
    } catch (const Exception &) {
    }
    nlohmann::json document;
    if (!ParseJsonResponse(response, document))
        return 0;
    for (const TJsonTerm &term : expected) {
        (void)FindJsonValue(document, term.Key);
        try {
            (void)CheckJsonTerm(document, term);
        } catch (const Exception &) {
        }
    }
    (void)FindJsonValue(document, terms);
    return 0;
}
