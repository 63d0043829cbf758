// The RTF reader over small templates as WordPad, Word and hand editing
// write them: the text that comes out, paragraph by paragraph, and the
// formats and warnings that matter for a label.

#include "print/RtfReader.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "DialogTestSupport.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// Paragraphs joined by "|", line breaks shown as "<br>".
QString Paragraphs(const QTextDocument &aDocument)
{
    // A paragraph break at the end of the text leaves an empty last block, so the result then ends
    // in "|". Two paragraphs, each closed by \par, come out as "first|second|".
    QStringList blocks;
    for (QTextBlock block = aDocument.begin(); block.isValid(); block = block.next())
        blocks << block.text().replace(QChar::LineSeparator, QStringLiteral("<br>"));
    return blocks.join(QLatin1Char('|'));
}

// One template with the text expected in the notation of Paragraphs. The whole warning list is
// compared, so a row with an empty list also requires that the reader stays silent.
struct TRtfRow {
    const char *fsName;
    QByteArray fRtf;
    QString fsText;
    QStringList fWarnings;
};

// GoogleTest finds this overload through the namespace of TRtfRow and prints the row name in a
// failure instead of a dump of the struct.
void PrintTo(const TRtfRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

class RtfReaderTest : public ::testing::TestWithParam<TRtfRow>
{
};

TEST_P(RtfReaderTest, ReadsTheText)
{
    const TRtfRow &row = GetParam();
    QTextDocument document;
    const QStringList warnings = ReadRtf(row.fRtf, document);
    EXPECT_EQ(Paragraphs(document), row.fsText);
    EXPECT_EQ(warnings, row.fWarnings);
}

// The source line breaks are no paragraphs; only \par makes one. In "\b0  Timeout" the first space
// ends the control word and the second is text, which gives "Error: Timeout". The font names and
// the generator group must not reach the text.
const QByteArray kWordPad
    = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1031{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}"
      "{\\f1\\fswiss\\fprq2\\fcharset0 Arial;}}\r\n{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \r\n"
      "\\pard\\sa200\\sl276\\slmult1\\f0\\fs22\\lang7 Serial: 1234\\par\r\n\\b Error:\\b0  Timeout\\par\r\n}\r\n";

// Text stands in many groups that are no page content: the panose bytes inside the font table, the
// style name, title and author. Of the field, the link instruction is dropped and the result
// "link" stays, so two paragraphs remain.
const QByteArray kWord
    = "{\\rtf1\\adeflang1025\\ansi\\ansicpg1252\\uc1\\adeff0\\deff0{\\fonttbl{\\f0\\froman\\fcharset0\\fprq2"
      "{\\*\\panose 02020603050405020304}Times New Roman;}}{\\colortbl;\\red0\\green0\\blue0;\\red255\\green0\\blue0;}"
      "{\\stylesheet{\\ql \\li0\\ri0\\widctlpar\\f0\\fs24 \\snext0 Normal;}}{\\info{\\title Label}{\\author Orv}}"
      "{\\*\\rsidtbl \\rsid123}\\paperw11906\\paperh16838\\margl1417\\margr1417\r\n"
      "\\pard\\plain \\ltrpar\\qc \\li0\\ri0\\f0\\fs24\\insrsid123 {\\cf2 Failed}\\par "
      "\\pard \\ql {\\field{\\*\\fldinst {HYPERLINK \"http://x\"}}{\\fldrslt {link}}}\\par }";

INSTANTIATE_TEST_SUITE_P(Rows, RtfReaderTest,
    ::testing::Values(TRtfRow { "wordpad", kWordPad, "Serial: 1234|Error: Timeout|", {} },
        TRtfRow { "word", kWord, "Failed|link|", {} },
        TRtfRow { "escaped_symbols", "{\\rtf1 a\\\\b\\{c\\}d}", "a\\b{c}d", {} },
        TRtfRow { "hex_bytes_windows_1252", "{\\rtf1\\ansi Gr\\'fc\\'dfe \\'80}", QString::fromUtf8("Grüße €"), {} },
        TRtfRow { "raw_high_bytes", "{\\rtf1\\ansi \xC4rger}", QString::fromUtf8("Ärger"), {} },
        TRtfRow { "unicode_with_fallback", "{\\rtf1\\uc1 A\\u8364?B\\u20320?C\\u-223?}",
            QString::fromUtf8("A€B你C") + QChar(0xFF21), {} },
        TRtfRow { "unicode_fallback_of_two", "{\\rtf1\\uc2\\u8364\\'80\\'80Z}", QString::fromUtf8("€Z"), {} },
        TRtfRow { "unicode_without_fallback", "{\\rtf1\\uc0 \\u8364 X}", QString::fromUtf8("€X"), {} },
        TRtfRow { "line_tab_par", "{\\rtf1 a\\line b\\tab c\\par d}", "a<br>b\tc|d", {} },
        TRtfRow { "ignorable_destinations", "{\\rtf1{\\*\\unknownthing hidden {nested}}{\\info{\\title T}}shown}",
            "shown", {} },
        TRtfRow { "picture_skipped", "{\\rtf1 before{\\pict\\wmetafile8\\picw100 0102ab}after}", "beforeafter",
            { "Picture skipped in the rich text" } },
        TRtfRow { "binary_data_skipped", "{\\rtf1 a\\bin3 {}\\b}", "ab", {} },
        TRtfRow { "special_characters", "{\\rtf1 \\endash\\emdash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote\\~.}",
            QString::fromUtf8("–—•‘’“”") + QChar(0xA0) + ".", {} },
        TRtfRow { "open_group_at_end", "{\\rtf1 open", "open", { "Rich text ends inside 1 open group(s)" } },
        TRtfRow {
            "plain_text", "Operator: %OPERATOR\r\nBoard \xE4", QString::fromUtf8("Operator: %OPERATOR|Board ä"), {} }),
    [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

// Gives the format of the first place where the word occurs, so a test text must use each word
// once. The cursor from find() stands behind the word, and charFormat() describes the character
// before it, the last one of the word.
QTextCharFormat FormatOf(const QTextDocument &aDocument, const QString &aWord)
{
    QTextCursor cursor = aDocument.find(aWord);
    return cursor.isNull() ? QTextCharFormat() : cursor.charFormat();
}

// Sizes are in half points: \fs36 is 18 pt and \fs20 is 10 pt. The colour table starts with an
// empty entry, so \cf1 is the red one. A closing brace restores the format from before its group,
// which is why "Italic" is not bold and "Plain" is not red.
TEST(RtfReaderFormatTest, CharacterAndParagraphFormats)
{
    QTextDocument document;
    ReadRtf("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fmodern Courier New;}}"
            "{\\colortbl ;\\red255\\green0\\blue0;}"
            "\\pard\\qc\\f0\\fs36 {\\b Bold}{\\i Italic}\\ul Under\\ulnone  {\\f1\\fs20 Mono} {\\cf1 Red} Plain\\par"
            "\\pard\\qr\\li720 Right\\par}",
        document);
    EXPECT_EQ(FormatOf(document, "Bold").fontWeight(), QFont::Bold);
    EXPECT_FALSE(FormatOf(document, "Italic").font().bold());
    EXPECT_TRUE(FormatOf(document, "Italic").fontItalic());
    EXPECT_TRUE(FormatOf(document, "Under").fontUnderline());
    EXPECT_FALSE(FormatOf(document, "Plain").fontUnderline());
    EXPECT_DOUBLE_EQ(FormatOf(document, "Bold").fontPointSize(), 18.0);
    EXPECT_EQ(FormatOf(document, "Bold").fontFamilies().toStringList(), QStringList { "Arial" });
    EXPECT_EQ(FormatOf(document, "Mono").fontFamilies().toStringList(), QStringList { "Courier New" });
    EXPECT_DOUBLE_EQ(FormatOf(document, "Mono").fontPointSize(), 10.0);
    EXPECT_EQ(FormatOf(document, "Red").foreground().color(), QColor(255, 0, 0));
    EXPECT_NE(FormatOf(document, "Plain").foreground().color(), QColor(255, 0, 0));
    EXPECT_EQ(document.begin().blockFormat().alignment(), Qt::AlignHCenter);
    // The \par after "Plain" starts this second block, and \pard clears the centring before \qr
    // sets its own alignment.
    const QTextBlock right = document.begin().next();
    EXPECT_EQ(right.text(), "Right");
    EXPECT_EQ(right.blockFormat().alignment(), Qt::AlignRight);
    // 720 twips = half an inch = 36 pixels at 72 dpi.
    EXPECT_DOUBLE_EQ(right.blockFormat().leftMargin(), 36.0);
}

} // namespace

namespace {

// Templates come from files anyone may edit: cut-off and hostile text must
// read without harm.
TEST(RtfReaderRobustnessTest, CutOffAndHostileText)
{
    // Cuts both templates after every byte, from empty to complete, so the input ends inside
    // control words, numbers, hex bytes and nested groups. The text is not compared; the reader
    // only has to return.
    for (const QByteArray &full : { kWordPad, kWord }) {
        for (qsizetype n = 0; n <= full.size(); ++n) {
            QTextDocument document;
            ReadRtf(full.left(n), document);
        }
    }
    const struct {
        const char *fsName;
        QByteArray fRtf;
        QString fsText;
    } rows[] = {
        { "deep_nesting", "{\\rtf1 " + QByteArray(100000, '{') + "x" + QByteArray(100000, '}') + "}", "x" },
        { "huge_binary_length", "{\\rtf1 a\\bin2147483647 bcd}", "a" },
        { "negative_binary_length", "{\\rtf1 a\\bin-5 b}", "ab" },
        { "hex_cut_off", "{\\rtf1 a\\'", "a" },
        { "hex_not_hex", "{\\rtf1 a\\'zzb}", "ab" },
        { "number_too_long", "{\\rtf1 \\fs99999999999999999999 big}", "big" },
        { "unicode_out_of_range", "{\\rtf1 \\u99999999999?z}", "z" },
        { "closing_too_often", "{\\rtf1 a}}}b", "ab" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsName);
        QTextDocument document;
        ReadRtf(row.fRtf, document);
        EXPECT_EQ(document.toPlainText(), row.fsText);
    }
}

} // namespace
