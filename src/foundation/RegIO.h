#pragma once

// The per-user settings, held in memory for the whole run and persisted in
// the user's settings store (QSettings, native format, organisation
// "Orv Software Design", application "Tevrin2"; XDG_CONFIG_HOME moves it).

#include "PresetDefines.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    bool operator==(const TRect &) const = default;
};

class TRegIO
{
public:
    static TRegIO *Instance();
    static void InstanceRelease();

    TRect Position;
    int SplitterPosH = 0;
    int SplitterPosV = 0;
    QString LastFile;
    QString RecentFileList;
    bool ViewMsgTrace = false;
    bool ShowToolbarTips = true;
    bool ShowToolbarCaption = false;
    bool ShowTreeButtonAndLines = false;
    bool ShowCmdLineInTreeView = false;
    bool OptionsSkipErrors = false;
    bool ShowErrorReportDlg = true;
    bool EndOnFailure = true;
    // The window's text size in percent of the desktop's ("tsz"): the test
    // case list, the protocol, the result banner and the indicators.
    static constexpr int ciMinTextScale = 50;
    static constexpr int ciMaxTextScale = 400;
    int TextScale = 100;
    // The 8-bit code page of files and port data ("cp").
    QString CodePage = "windows-1252";
    QString LastError;
    // Serial port names of definition files ("COM3") mapped to device paths,
    // from the group "Ports" (COM3=/dev/ttyUSB0). Edited by hand or set for
    // one run by the headless runner; never written back.
    QMap<QString, QString> PortMap;
    // The device path for COM port number iCom: the mapped one, else
    // /dev/ttyS<iCom-1>.
    QString PortDevicePath(int iCom) const;

    // The socket of the station's fixture that this process tests: a fixture
    // for several units runs one process per socket. The command line
    // chooses it (ChooseSocket, before CurrentUserLoad); else the setting
    // "Socket" (a value that is no number of 0 or more draws a warning);
    // else 0. The group "Socket<N>" of that socket maps ports over those of
    // "Ports" ("Ports/COM3=/dev/ttyUSB5"), adds defines ("Defines/FIXTURE=2")
    // and may name the station ("Station").
    void ChooseSocket(int iSocket);
    int Socket() const;
    // True when the command line or the setting "Socket" named it.
    bool SocketNamed() const;
    // The defines of the socket's group, read by CurrentUserLoad in the
    // order of their names.
    TPresetDefines SocketDefines;
    // "Station" of the socket's group, else the station's "Station"; empty
    // when neither is set. Read from the store each time.
    QString Station() const;

    // False (values unchanged) on first run. A value that cannot be read
    // keeps its default and draws a warning.
    bool CurrentUserLoad();
    // False with LastError "No permission to write in the user registry
    // file!" when the store cannot be written.
    bool CurrentUserSave();
    // bLayout false leaves the window layout values as they are in the store
    // (the headless runner never writes them).
    bool CurrentUserSave(bool bLayout);

    QString FileName() const;

    // The maker's web address ("HomePage"), read from the store each time: a
    // station sets it by hand, nothing here writes it. Empty when unset.
    QString HomePage() const;
    // The window's JSON results file ("ResultsFile"), read from the store
    // each time; empty (the default) writes none.
    QString ResultsFile() const;
    // How long a number GetNextID hands out stays held for its station, in
    // hours ("IdLeaseHours"), read from the store each time. A value that is
    // not a positive whole number keeps the default and draws a warning.
    static constexpr int ciDefaultIdLeaseHours = 24;
    int IdLeaseHours() const;
    // A value set by hand in a group of the store (the Kalvor server's
    // "Service" and "Path" in "Kalvor"; an empty group for the top level:
    // "Station", "ResultsStore"), read each time; empty when unset.
    QString StationValue(const QString &sGroup, const QString &sKey) const;
    // The "key=value" lines of a group as they were written by hand, in
    // their order, keys taken literally: the store itself reads a key with
    // "\" or "/" (a file name) as a path of groups. Read each time.
    using TLiteralGroup = std::vector<std::pair<QString, QString>>;
    TLiteralGroup LiteralGroup(const QString &sGroup) const;
    // The same from the text of a settings file.
    static TLiteralGroup ParseLiteralGroup(const QByteArray &aText, const QString &sGroup);

private:
    void LoadPortMap(class QSettings &s);
    void LoadSocketGroup(class QSettings &s);

    mutable std::optional<int> FSocket;
    mutable bool fbSocketNamed = false;
};
