#pragma once

// The pseudo-terminal a simulator plays its device on: the simulator keeps
// the master side, a port opens the slave side by its path.

#include <QString>

struct TSimPty {
    int fiMaster = -1;
    int fiSlaveKeep = -1; // keeps the slave side alive while no port has it open
    QString fsSlavePath;

    ~TSimPty();
    // Creates a raw, non-blocking pty; false with aError set on failure.
    bool Open(QString &aError);
    // Writes all of aData to the master side; false when the pty refuses.
    bool Write(const QByteArray &aData) const;
};
