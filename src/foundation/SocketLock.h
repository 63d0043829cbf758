#pragma once

// One process per socket of the station's fixture: two runners on one
// socket would share its ports and units. The lock is the file
// "$XDG_RUNTIME_DIR/tevrin/socket-<N>.lock" under an exclusive lock for as
// long as the object lives, with the holder's process id in it; the system
// lets go of it however the process ends.

#include <QString>

#include <memory>

class TFileDescriptor;

class TSocketLock
{
public:
    TSocketLock();
    ~TSocketLock();
    TSocketLock(const TSocketLock &) = delete;
    TSocketLock &operator=(const TSocketLock &) = delete;

    // Empty when the socket is this object's now, else what stands in the
    // way: "Socket 2 is in use by process 4711 on this station (lock file
    // ...)" or why the lock file cannot be made.
    QString Take(int iSocket);

    // The folder of the lock files: $XDG_RUNTIME_DIR/tevrin, or
    // /tmp/tevrin-<uid> when XDG_RUNTIME_DIR is not set. It must be a folder
    // of this user's alone.
    static QString Folder();

private:
    std::unique_ptr<TFileDescriptor> FFile;
};
