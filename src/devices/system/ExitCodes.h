#pragma once

// Exit-code definition files (".tec" beside a program): which exit codes of
// the program mean success, with a text for each. Parsed once per file and
// kept for the loaded definition.

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

struct TExitInfo {
    std::int32_t FnCode = 0;
    bool FbSuccess = false;
    QString FsText;
};

class TExitInfoList
{
public:
    // Parses the file; logs every bad line and returns false on the first.
    bool Init(const QString &aFileName);
    // The first entry of the code, else the default entry, else null.
    const TExitInfo *GetInfo(std::int32_t aCode) const;

    int Count() const { return int(fList.size()); }
    const TExitInfo *Default() const { return fDefault.get(); }

private:
    bool ParseLine(const QString &aLine, int iLine, const QString &aFileName);

    std::vector<std::unique_ptr<TExitInfo>> fList;
    std::unique_ptr<TExitInfo> fDefault;
};

// The cache of the loaded definition. It lives while any Execute command of
// the definition lives, so it goes with the definition's devices.
class TCmdLineExitInfo
{
public:
    static TCmdLineExitInfo *Instance();
    static void InstanceRelease();

    // The list of the file, parsed on first request; null when the file does
    // not exist (not remembered) or did not parse (remembered).
    const TExitInfoList *Init(const QString &aFileName);

    // Every Execute command holds the cache while it lives.
    static void AddUser();
    static void RemoveUser();

private:
    struct TEntry {
        QString fsFileName;
        std::unique_ptr<TExitInfoList> fList;
    };
    std::vector<TEntry> fConfigList;
};
