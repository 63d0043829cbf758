#pragma once

#include <QByteArray>

// A byte buffer with a read position, as the port devices keep their
// receive data.
struct TMemoryStream {
    QByteArray Data;
    qsizetype Position = 0;

    qsizetype Size() const { return Data.size(); }
    void Clear()
    {
        Data.clear();
        Position = 0;
    }
};
