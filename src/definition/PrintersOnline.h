#pragma once

// The printers a definition may ask for with "__PrinterInstalled(". The
// system's printers come through TPrinterSource, so the reader needs no
// printing library and tests can supply their own printers.

#include <QString>
#include <QStringList>

#include <vector>

struct TPrinterStatus {
    QString Name;
    // Usable: the printer is neither stopped nor refusing jobs.
    bool Online = false;
    // Non-empty when the printer could not be queried.
    QString Error;
    // Why an installed printer is not online ("stopped", "not accepting jobs").
    QString Reason = QString();
};

class TPrinterSource
{
public:
    virtual ~TPrinterSource() = default;
    // Every printer the system knows, in the system's order.
    virtual std::vector<TPrinterStatus> Printers() = 0;
};

class TWinPrintersOnline
{
public:
    // aSource may be null: then no printer is ever listed.
    explicit TWinPrintersOnline(TPrinterSource *aSource)
        : FSource(aSource)
    {
    }

    // Refreshes the list; returns the number of usable printers.
    int Init();
    // Letter case does not matter; -1 when not listed.
    int IndexOf(const QString &aName) const;

    QStringList fslList;
    // The messages of printers that could not be queried, "; " between them.
    QString FsLastError;

private:
    TPrinterSource *FSource;
};
