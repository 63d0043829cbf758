#pragma once

// The yield and measurement report of the station's results store, as the
// window's View menu shows it in the manual pane.

#include <QString>

class QWidget;

// Writes the page into the program's cache folder and returns its file;
// empty (after telling the operator why) when there is none to show.
QString StationReportPage(QWidget *aParent);
