/*
 * Turns RTF bytes into text and formats in a QTextDocument, in one pass with no separate parse
 * tree. The main loop sends braces, control words and plain bytes to their handlers, and
 * characters collect in a pending buffer until a format change, paragraph end or group boundary
 * writes them out. The current formatting lives in one state value that is saved when a group
 * opens and restored when it closes. Font and colour tables are gathered by the same loop and
 * looked up when text is written, so they must come before the text that uses them.
 */
#include "print/RtfReader.h"

#include "foundation/CodePage.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QSet>
#include <QStringDecoder>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <memory>
#include <optional>
#include <vector>

namespace {

// Where characters of the current group go: into the document, nowhere, or into one of the two
// tables.
enum ERtfDest : std::uint8_t {
    rdText,
    rdSkip,
    rdFontTable,
    rdColorTable,
};

// Everything a group inherits and gives back at its end. Because the destination is part of it, a
// closing brace also ends a skipped section or a table.
struct TRtfState {
    ERtfDest Dest = rdText;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool Strike = false;
    // -1 selects the document's default font, looked up when the text is written.
    int Font = -1;
    double PointSize = 12.0;
    int Color = 0;
    int Highlight = 0;
    int UnicodeSkip = 1;
    Qt::Alignment Align = Qt::AlignLeft;
    int LeftIndent = 0; // twips
    int RightIndent = 0;
    int FirstIndent = 0;
    int SpaceBefore = 0;
    int SpaceAfter = 0;
};

// Destinations whose content is not part of the visible text.
const QSet<QByteArray> &SkippedDestinations()
{
    // The font subgroups "falt" and "panose" are here so that their content does not run into the
    // font name. "fldinst" hides a field's instruction, while the field's result stays visible.
    // Pictures and objects are handled apart because they give a warning.
    static const QSet<QByteArray> names = { "stylesheet", "info", "header", "headerl", "headerr", "headerf", "footer",
        "footerl", "footerr", "footerf", "footnote", "listtable", "listoverridetable", "revtbl", "rsidtbl", "xmlnstbl",
        "generator", "themedata", "colorschememapping", "latentstyles", "datastore", "pgdsctbl", "filetbl", "fldinst",
        "nonshppict", "bkmkstart", "bkmkend", "annotation", "atnid", "atnauthor", "private", "template", "userprops",
        "docvar", "falt", "panose", "xmlopen", "xmlclose", "mmathPr", "wgrffmtfilter", "pnseclvl" };
    return names;
}

// Control words that stand for one character.
const QHash<QByteArray, QChar> &SymbolWords()
{
    // "line" becomes a line separator, which breaks the line but stays in the same paragraph,
    // unlike "par".
    static const QHash<QByteArray, QChar> symbols = { { "emdash", QChar(0x2014) }, { "endash", QChar(0x2013) },
        { "bullet", QChar(0x2022) }, { "lquote", QChar(0x2018) }, { "rquote", QChar(0x2019) },
        { "ldblquote", QChar(0x201C) }, { "rdblquote", QChar(0x201D) }, { "emspace", QChar(0x2003) },
        { "enspace", QChar(0x2002) }, { "tab", QChar('\t') }, { "line", QChar::LineSeparator } };
    return symbols;
}

class TRtfReader
{
public:
    TRtfReader(const QByteArray &aText, QTextDocument &aDocument, double aDpi)
        : F(aText)
        , FCursor(&aDocument)
        , FrPixelsPerTwip(aDpi / 1440.0)
    {
    }

    QStringList Read();

private:
    bool AtEnd() const { return FPos >= F.size(); }
    void OpenGroup();
    void CloseGroup();
    void ReadControl();
    void ControlWord(const QByteArray &aWord, std::optional<int> aParam);
    bool CharacterWord(const QByteArray &aWord, int iParam, bool bHasParam);
    bool ParagraphWord(const QByteArray &aWord, int iParam);
    bool DocumentWord(const QByteArray &aWord, int iParam);
    void EnterDestination(const QByteArray &aWord);
    void Byte(unsigned char aByte);
    void Char(QChar aChar);
    void TableChar(QChar aChar);
    void Flush();
    void NewParagraph();
    void ApplyBlockFormat();
    void Warn(const QString &aText);
    QChar Decode(unsigned char aByte) const;
    QTextCharFormat CharFormat() const;
    QTextBlockFormat BlockFormat() const;

    // A reference, not a copy: the bytes must outlive the reader.
    const QByteArray &F;
    qsizetype FPos = 0;
    QTextCursor FCursor;
    TRtfState FState;
    // One saved state per open group; entries left at the end of the input mean missing closing
    // braces.
    std::vector<TRtfState> FStack;
    // Set by "\*" and used up by the next control word, whatever that word is.
    bool fbIgnorableNext = false;
    int FiSkipChars = 0;
    // Text not yet in the document. It was all written in one character format, so it must be
    // flushed before that format changes.
    QString FsPending;
    QHash<int, QString> FFonts;
    // The number of the font being defined, or -1 between entries.
    int FiFontEntry = -1;
    QString FsFontName;
    int FiDefaultFont = 0;
    // Indexed by the colour numbers in the text; an invalid colour stands for "auto".
    std::vector<QColor> FColors;
    int FiRed = 0;
    int FiGreen = 0;
    int FiBlue = 0;
    bool fbColorSet = false;
    std::unique_ptr<QStringDecoder> FDecoder; // null: windows-1252
    QStringList FWarnings;
    // A twip is 1/1440 inch, so at 72 dpi an indent of 720 twips becomes 36 pixels.
    double FrPixelsPerTwip;
};

// Line ends in the source only wrap the file and are not text, so they are dropped here.
QStringList TRtfReader::Read()
{
    while (!AtEnd()) {
        const char c = F[FPos++];
        if (c == '{')
            OpenGroup();
        else if (c == '}')
            CloseGroup();
        else if (c == '\\')
            ReadControl();
        else if (c != '\r' && c != '\n')
            Byte(static_cast<unsigned char>(c));
    }
    Flush();
    if (!FStack.empty())
        Warn(QStringLiteral("Rich text ends inside %1 open group(s)").arg(FStack.size()));
    return FWarnings;
}

// The inner group starts as a copy of the outer state and so inherits its formatting and
// destination.
void TRtfReader::OpenGroup()
{
    Flush();
    FStack.push_back(FState);
}

// The pending text must go out before the old state returns, or it would take the outer group's
// format.
void TRtfReader::CloseGroup()
{
    Flush();
    // Stores a font name that had no closing ";". After a ";" the entry number is already -1, so
    // nothing is stored twice.
    if (FState.Dest == rdFontTable && FiFontEntry >= 0 && !FsFontName.trimmed().isEmpty())
        FFonts.insert(FiFontEntry, FsFontName.trimmed());
    // With nothing to restore, the current state stays and reading goes on.
    if (FStack.empty()) {
        Warn(QStringLiteral("Unbalanced \"}\" in the rich text"));
        return;
    }
    FState = FStack.back();
    FStack.pop_back();
    FiSkipChars = 0;
}

// Starts just behind the backslash. "\fs24 Text" gives the word "fs" with the parameter 24, and
// reading resumes at "T".
void TRtfReader::ReadControl()
{
    if (AtEnd())
        return;
    const char c = F[FPos];
    if (!std::isalpha(static_cast<unsigned char>(c))) {
        ++FPos;
        switch (c) {
        case '\'': {
            bool ok = false;
            const int value = QByteArray(F.mid(FPos, 2)).toInt(&ok, 16);
            // Both digits are passed even when they are not valid hex. The position may then lie
            // beyond the end, which AtEnd() allows for.
            FPos += 2;
            if (ok)
                Byte(static_cast<unsigned char>(value));
            return;
        }
        case '*':
            fbIgnorableNext = true;
            return;
        case '~':
            Char(QChar(0x00A0));
            return;
        case '_':
            Char(QChar(0x2011));
            return;
        case '\r':
        case '\n':
            // A backslash before a line end means "par". With CR LF only the CR is taken here and
            // the main loop drops the LF, so one paragraph results.
            ControlWord("par", std::nullopt);
            return;
        case '-':
        case ':':
        case '|':
            return;
        default: // "\\", "\{", "\}" and any other symbol stand for themselves
            Char(QChar::fromLatin1(c));
            return;
        }
    }
    const qsizetype start = FPos;
    while (!AtEnd() && std::isalpha(static_cast<unsigned char>(F[FPos])))
        ++FPos;
    const QByteArray word = F.mid(start, FPos - start);
    std::optional<int> param;
    const qsizetype numStart = FPos;
    if (!AtEnd() && F[FPos] == '-')
        ++FPos;
    while (!AtEnd() && std::isdigit(static_cast<unsigned char>(F[FPos])))
        ++FPos;
    if (FPos > numStart)
        param = F.mid(numStart, FPos - numStart).toInt();
    // One space ends the control word and belongs to it; a second space would be text.
    if (!AtEnd() && F[FPos] == ' ')
        ++FPos;
    ControlWord(word, param);
}

// The order of the tests matters, since some words mean different things in different
// destinations. A word that no test knows is ignored and the text after it is kept, unless "\*"
// marked it or it is a listed destination.
void TRtfReader::ControlWord(const QByteArray &aWord, std::optional<int> aParam)
{
    const bool ignorable = fbIgnorableNext;
    fbIgnorableNext = false;
    // A switch without a number is on: "\b" reads as 1, while "\b0" turns bold off.
    const int param = aParam.value_or(1);
    // Tested before the skip check because binary data mostly sits inside skipped pictures, where
    // a stray brace byte would upset the group count.
    if (aWord == "bin") {
        // Binary data is never text; skip its bytes.
        Flush();
        FPos += std::max(0, param);
        return;
    }
    if (FState.Dest == rdSkip)
        return;
    if (aWord == "u") {
        // A number beyond 16 bits reads as 0 and stands for no character.
        const int code = param < 0 ? param + 65536 : param;
        if (code > 0 && code <= 0xFFFF)
            Char(QChar(char16_t(code)));
        FiSkipChars = FState.UnicodeSkip;
        return;
    }
    if (const auto symbol = SymbolWords().constFind(aWord); symbol != SymbolWords().constEnd()) {
        Char(*symbol);
        return;
    }
    if (aWord == "par" || aWord == "page" || aWord == "sect") {
        if (FState.Dest == rdText)
            NewParagraph();
        return;
    }
    // Inside the font table "f" begins an entry. This must come before CharacterWord(), which
    // would take it as a choice of font.
    if (aWord == "f" && FState.Dest == rdFontTable) {
        FiFontEntry = param;
        FsFontName.clear();
        return;
    }
    if (CharacterWord(aWord, param, aParam.has_value()) || ParagraphWord(aWord, param) || DocumentWord(aWord, param))
        return;
    if (ignorable || SkippedDestinations().contains(aWord) || aWord == "pict" || aWord == "object")
        EnterDestination(aWord);
}

// Returns false for a word it does not know, with the state unchanged and nothing flushed.
bool TRtfReader::CharacterWord(const QByteArray &aWord, int iParam, bool bHasParam)
{
    const bool on = iParam != 0;
    TRtfState before = FState;
    if (aWord == "b")
        FState.Bold = on;
    else if (aWord == "i")
        FState.Italic = on;
    else if (aWord == "ul")
        FState.Underline = on;
    else if (aWord == "ulnone")
        FState.Underline = false;
    else if (aWord == "strike")
        FState.Strike = on;
    else if (aWord == "fs")
        FState.PointSize = bHasParam && iParam > 0 ? iParam / 2.0 : 12.0;
    else if (aWord == "f")
        FState.Font = iParam;
    else if (aWord == "cf")
        FState.Color = iParam;
    else if (aWord == "highlight" || aWord == "cb")
        FState.Highlight = iParam;
    else if (aWord == "uc")
        FState.UnicodeSkip = std::max(0, iParam);
    else if (aWord == "plain") {
        FState.Bold = FState.Italic = FState.Underline = FState.Strike = false;
        FState.Font = -1;
        FState.PointSize = 12.0;
        FState.Color = FState.Highlight = 0;
    } else
        return false;
    // Text before the change keeps the format it was written in.
    std::swap(before, FState);
    // The old state is swapped in just for this call, because Flush() formats with the current
    // state.
    Flush();
    std::swap(before, FState);
    return true;
}

// Paragraph settings apply to the whole current block, including text already in it, so the old
// state need not be brought back for the flush.
bool TRtfReader::ParagraphWord(const QByteArray &aWord, int iParam)
{
    if (aWord == "pard") {
        const TRtfState reset;
        FState.Align = reset.Align;
        FState.LeftIndent = FState.RightIndent = FState.FirstIndent = 0;
        FState.SpaceBefore = FState.SpaceAfter = 0;
    } else if (aWord == "ql")
        FState.Align = Qt::AlignLeft;
    else if (aWord == "qc")
        FState.Align = Qt::AlignHCenter;
    else if (aWord == "qr")
        FState.Align = Qt::AlignRight;
    else if (aWord == "qj")
        FState.Align = Qt::AlignJustify;
    else if (aWord == "li")
        FState.LeftIndent = iParam;
    else if (aWord == "ri")
        FState.RightIndent = iParam;
    else if (aWord == "fi")
        FState.FirstIndent = iParam;
    else if (aWord == "sb")
        FState.SpaceBefore = iParam;
    else if (aWord == "sa")
        FState.SpaceAfter = iParam;
    else
        return false;
    // Inside a table or other destination the value is only remembered, and the document is left
    // alone.
    if (FState.Dest == rdText)
        ApplyBlockFormat();
    return true;
}

bool TRtfReader::DocumentWord(const QByteArray &aWord, int iParam)
{
    if (aWord == "deff") {
        FiDefaultFont = iParam;
    } else if (aWord == "ansicpg") {
        // No decoder means windows-1252, which is also what remains when the named code page is
        // unknown.
        FDecoder.reset();
        if (iParam != 1252) {
            auto decoder = std::make_unique<QStringDecoder>(QByteArray("windows-") + QByteArray::number(iParam));
            if (decoder->isValid())
                FDecoder = std::move(decoder);
            else
                Warn(QStringLiteral("Code page %1 unknown, windows-1252 used").arg(iParam));
        }
    } else if (aWord == "fonttbl") {
        // Lasts until the table's group closes and the outer destination comes back.
        FState.Dest = rdFontTable;
    } else if (aWord == "colortbl") {
        FState.Dest = rdColorTable;
        FColors.clear();
    } else if (FState.Dest == rdColorTable && (aWord == "red" || aWord == "green" || aWord == "blue")) {
        (aWord == "red" ? FiRed : aWord == "green" ? FiGreen : FiBlue) = iParam;
        // Tells black, given as three zeros, from an entry without colour words.
        fbColorSet = true;
    } else {
        return false;
    }
    return true;
}

// From here to the closing brace, text and control words are dropped; only "\bin" data is still
// stepped over.
void TRtfReader::EnterDestination(const QByteArray &aWord)
{
    Flush();
    if (aWord == "pict" || aWord == "object")
        Warn(aWord == "pict" ? QStringLiteral("Picture skipped in the rich text")
                             : QStringLiteral("Embedded object skipped in the rich text"));
    FState.Dest = rdSkip;
}

QChar TRtfReader::Decode(unsigned char aByte) const
{
    if (aByte < 128)
        return QChar::fromLatin1(char(aByte));
    const QByteArray byte(1, char(aByte));
    if (FDecoder) {
        // Each byte is decoded on its own, so nothing may carry over from the one before. A result
        // of other than one character falls through to windows-1252.
        FDecoder->resetState();
        const QString text = (*FDecoder)(byte);
        if (text.size() == 1)
            return text[0];
    }
    const QString text = CodePage::Windows1252ToUnicode(byte);
    return text.isEmpty() ? QChar(QChar::ReplacementCharacter) : text[0];
}

void TRtfReader::Byte(unsigned char aByte)
{
    Char(Decode(aByte));
}

void TRtfReader::Char(QChar aChar)
{
    if (FiSkipChars > 0) {
        --FiSkipChars;
        return;
    }
    switch (FState.Dest) {
    case rdText:
        FsPending += aChar;
        break;
    case rdFontTable:
    case rdColorTable:
        TableChar(aChar);
        break;
    case rdSkip:
        break;
    }
}

// A ";" ends an entry in both tables. Other characters build the font name but mean nothing in the
// colour table, where the control words carry the values.
void TRtfReader::TableChar(QChar aChar)
{
    if (FState.Dest == rdFontTable) {
        if (aChar == QLatin1Char(';')) {
            if (FiFontEntry >= 0)
                FFonts.insert(FiFontEntry, FsFontName.trimmed());
            FiFontEntry = -1;
            FsFontName.clear();
        } else {
            FsFontName += aChar;
        }
        return;
    }
    if (aChar != QLatin1Char(';'))
        return;
    // An entry without colour words is "auto": the default text colour.
    FColors.push_back(fbColorSet ? QColor(FiRed, FiGreen, FiBlue) : QColor());
    // The next entry starts from zero, so a component it leaves out does not inherit the last
    // colour's value.
    FiRed = FiGreen = FiBlue = 0;
    fbColorSet = false;
}

QTextCharFormat TRtfReader::CharFormat() const
{
    QTextCharFormat format;
    format.setFontWeight(FState.Bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(FState.Italic);
    format.setFontUnderline(FState.Underline);
    format.setFontStrikeOut(FState.Strike);
    format.setFontPointSize(FState.PointSize);
    const int font = FState.Font >= 0 ? FState.Font : FiDefaultFont;
    if (const auto name = FFonts.constFind(font); name != FFonts.constEnd() && !name->isEmpty())
        format.setFontFamilies({ *name });
    // Number 0, a number beyond the table and an "auto" entry all leave the default text colour.
    if (FState.Color > 0 && size_t(FState.Color) < FColors.size() && FColors[FState.Color].isValid())
        format.setForeground(FColors[FState.Color]);
    if (FState.Highlight > 0 && size_t(FState.Highlight) < FColors.size() && FColors[FState.Highlight].isValid())
        format.setBackground(FColors[FState.Highlight]);
    return format;
}

QTextBlockFormat TRtfReader::BlockFormat() const
{
    QTextBlockFormat format;
    format.setAlignment(FState.Align);
    format.setLeftMargin(FState.LeftIndent * FrPixelsPerTwip);
    format.setRightMargin(FState.RightIndent * FrPixelsPerTwip);
    // A negative value gives a hanging first line: -360 twips at 72 dpi is -18 pixels.
    format.setTextIndent(FState.FirstIndent * FrPixelsPerTwip);
    format.setTopMargin(FState.SpaceBefore * FrPixelsPerTwip);
    format.setBottomMargin(FState.SpaceAfter * FrPixelsPerTwip);
    return format;
}

// Uses the state as it is now, so callers must flush before they change it.
void TRtfReader::Flush()
{
    if (FsPending.isEmpty())
        return;
    FCursor.insertText(FsPending, CharFormat());
    FsPending.clear();
}

void TRtfReader::ApplyBlockFormat()
{
    Flush();
    FCursor.setBlockFormat(BlockFormat());
}

void TRtfReader::NewParagraph()
{
    Flush();
    // An empty paragraph keeps the height of the font it was written in.
    FCursor.setBlockCharFormat(CharFormat());
    // The new block takes over the paragraph settings, which hold until "\pard" or another
    // paragraph word changes them.
    FCursor.insertBlock(BlockFormat(), CharFormat());
}

// Each text is reported once, so ten pictures give a single warning.
void TRtfReader::Warn(const QString &aText)
{
    if (!FWarnings.contains(aText))
        FWarnings << aText;
}

} // namespace

QStringList ReadRtf(const QByteArray &aRichText, QTextDocument &aDocument, double aDpi)
{
    aDocument.clear();
    if (!aRichText.trimmed().startsWith("{\\rtf")) {
        aDocument.setPlainText(CodePage::ToUnicode(aRichText));
        return {};
    }
    TRtfReader reader(aRichText, aDocument, aDpi);
    return reader.Read();
}
