#pragma once

// A linked pair of pseudo-terminals made by socat. The code under test opens
// side A through a COM number mapped in the settings; the test plays the
// device under test on side B.

#include "TestSupport.h"
#include "foundation/RegIO.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

class TPtyPair
{
public:
    TPtyPair()
    {
        fsA = fDir.filePath("A");
        fsB = fDir.filePath("B");
        fSocat.start("socat", { "-d", "-d", "pty,raw,echo=0,link=" + fsA, "pty,raw,echo=0,link=" + fsB });
        fbReady = fSocat.waitForStarted(5000)
            && TestSupport::WaitFor([this] { return QFile::exists(fsA) && QFile::exists(fsB); });
        if (!fbReady)
            return;
        fiPeer = ::open(QFile::encodeName(fsB).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        // Holding side A open keeps socat alive across closes of the port.
        fiKeepA = ::open(QFile::encodeName(fsA).constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
        fbReady = fiPeer >= 0 && fiKeepA >= 0;
        if (fbReady) {
            termios tio {};
            ::tcgetattr(fiPeer, &tio);
            ::cfmakeraw(&tio);
            ::tcsetattr(fiPeer, TCSANOW, &tio);
        }
    }
    ~TPtyPair()
    {
        CloseAll();
        if (fSocat.state() != QProcess::NotRunning) {
            fSocat.terminate();
            if (!fSocat.waitForFinished(3000))
                fSocat.kill();
            fSocat.waitForFinished(3000);
        }
    }

    bool Ready() const { return fbReady; }
    QString PathA() const { return fsA; }

    // Maps COM iCom to side A for the rest of the test program.
    void MapCom(int iCom) const { TRegIO::Instance()->PortMap.insert(QString("COM%1").arg(iCom), fsA); }

    bool Write(const QByteArray &aData) const
    {
        qsizetype done = 0;
        while (done < aData.size()) {
            const ssize_t n = ::write(fiPeer, aData.constData() + done, size_t(aData.size() - done));
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

    // What the peer has received so far, without waiting.
    QByteArray ReadNow()
    {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fiPeer, buf, sizeof buf);
            if (n <= 0)
                break;
            fReceived.append(buf, n);
        }
        return fReceived;
    }

    // Runs the event loop until the peer has received at least iCount bytes;
    // returns them and forgets them.
    QByteArray Receive(qsizetype iCount)
    {
        TestSupport::WaitFor([&] { return ReadNow().size() >= iCount; });
        QByteArray out = fReceived;
        fReceived.clear();
        return out;
    }

    // Makes side A vanish as an unplugged adapter does.
    void Vanish()
    {
        CloseAll();
        fSocat.kill();
        fSocat.waitForFinished(3000);
    }

private:
    void CloseAll()
    {
        if (fiPeer >= 0)
            ::close(fiPeer);
        if (fiKeepA >= 0)
            ::close(fiKeepA);
        fiPeer = fiKeepA = -1;
    }

    QTemporaryDir fDir;
    QProcess fSocat;
    QString fsA, fsB;
    int fiPeer = -1;
    int fiKeepA = -1;
    bool fbReady = false;
    QByteArray fReceived;
};
