// Compiles and evaluates arbitrary text: any outcome but a crash, a hang or a
// sanitizer report is fine. The first byte picks the separators and folding.
// The draws of random() start from the same seed for each input, so a
// finding replays.

#include "variables/DefaultWords.h"
#include "variables/ExpressionParser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *aData, std::size_t aSize)
{
    if (aSize == 0)
        return 0;
    // random() and randg() draw the same for the same input.
    ExprMath::SeedRandom(aSize);
    const std::uint8_t mode = aData[0];
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(aData + 1), qsizetype(aSize - 1));
    double x = 1.5;
    QString s = QStringLiteral("'abc'");
    try {
        TExpressionParser parser;
        parser.FOptimize = (mode & 1) == 0;
        if (mode & 2)
            parser.SetDecimSeparator(QLatin1Char(','));
        parser.DefineVariable(QStringLiteral("x"), &x);
        parser.DefineStringVariable(QStringLiteral("s"), &s);
        const int index = parser.AddExpression(text);
        auto tryIt = [](auto aCall) {
            try {
                aCall();
            } catch (const Exception &) {
            }
        };
        tryIt([&] { (void)parser.GetResults(index); });
        tryIt([&] { (void)parser.GetAsBoolean(index); });
        tryIt([&] { (void)parser.GetAsString(index); });
        tryIt([&] { (void)parser.GetAsHexadecimal(index); });
        (void)parser.GetExprSize(index);
        // Redefining a word that compiled chains use must keep them valid.
        double y = 2.5;
        tryIt([&] { parser.DefineVariable(QStringLiteral("x"), &y); });
        tryIt([&] { (void)parser.GetResults(index); });
    } catch (const Exception &) {
    }
    return 0;
}
