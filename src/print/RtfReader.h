#pragma once

// Reads the rich text that label templates written on Windows stations use
// (WordPad, Word, the rich-edit control) into a QTextDocument: font and
// colour tables, paragraphs and line breaks, tabs, bold, italic, underline,
// strike-out, font size and face, colours, alignment, indents and spacing,
// "\'hh" bytes (the document's ANSI code page, windows-1252 by default) and
// "\u" characters. Ignorable destinations ("\*") and the document's tables
// and headers are skipped; pictures and objects are skipped with a warning.
// Text without the "{\rtf" header is taken as plain text, as the rich-edit
// control does.

#include <QByteArray>
#include <QStringList>

class QTextDocument;

// Replaces the document's content; returns the warnings of the reading.
// Indents and paragraph spacing are laid out for a device of aDpi pixels
// per inch (the printer's resolution when the document prints there).
QStringList ReadRtf(const QByteArray &aRichText, QTextDocument &aDocument, double aDpi = 72.0);
