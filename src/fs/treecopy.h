#pragma once

#include <QString>

// The one walk that copies folder trees: seeding the demo project, backups of installed projects,
// the folders an update carries over. A link is made again as a link with its own text, so a
// relative one still points inside the copied tree and a `logs` link stays a link. Pipes, sockets
// and devices are never opened (a pipe would block the copy for good); they are left out with a
// log line. A name that the system's encoding cannot decode (bytes that are not UTF-8 on POSIX)
// fails the copy, since it cannot be written again under its own name.
struct TreeCopyOptions
{
    bool hidden = false;          // hidden entries and, on Windows, entries with the System attribute too
    bool replaceExisting = true;  // false: files already at the destination are kept
    void (*onEntry)() = nullptr;  // called before each entry, for tests that stop a copy midway
};

bool copyTree(const QString &source, const QString &destination, const TreeCopyOptions &options,
              QString *error = nullptr);

// The text a link holds (not what it resolves to), so a copy points where the original did.
QString linkTextOf(const QString &linkPath);

// True when anything is at `path`, a dangling link included.
bool existsAt(const QString &path);
