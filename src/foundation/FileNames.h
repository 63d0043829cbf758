#pragma once

// File names as definition files write them: both "\" and "/" separate
// folders, "." and ".." resolve, and the prefixes "TVD:" (the folder of the
// definition loaded last) and "Tevrin:" (the program's folder) name a base.

#include <QString>

// The folder relative names and "Tevrin:" resolve against, unless one is set
// here (the headless runner and tests set it): the program's data folder
// (share/tevrin) when installed, else the program's own folder.
QString ProgramFolder();
void SetProgramFolder(const QString &aFolder);

// Backslashes become slashes; a name with a drive letter ("C:\x", "D:") has
// no meaning here and gives an empty text.
QString NormalizeDefinitionPath(const QString &aName);
bool HasDriveLetter(const QString &aName);

// Joins a relative name to a base folder and resolves "." and ".."; an
// absolute name is only cleaned. Empty when the name cannot be combined.
QString CombinePath(const QString &aBase, const QString &aName);

// Raises EMsg 02010A "File not found: \"%s\"" when bMustExist and no file
// of the resolved name exists.
QString ResolveFileName(const QString &aName, bool bMustExist);

// Files written on Windows stations name files without regard to case: when
// the exact name does not exist, each missing part of the path is matched
// against its folder's entries ignoring case. Two candidates for one part
// are an error (aError names both); no candidate returns the name unchanged.
QString MatchFileNameCase(const QString &aPath, QString *aError = nullptr);

// What a path names, in words for a message: "a folder", "a pipe", "a
// character device", "a block device", "a socket" or "a file"; empty when
// nothing is there. Links are followed.
QString FileKindText(const QString &sPath);
