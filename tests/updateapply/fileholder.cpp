// Holds a file or folder open the way other programs on a production PC do (an editor, a console
// window in the project folder, a scanner), until its standard input closes.
//   fileholder MODE PATH     MODE: folder, share-none, share-read, share-read-write, share-all
// Prints "holding" once the handle is open; exits 2 when it cannot be opened.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: fileholder MODE PATH\n");
        return 2;
    }
    const std::string mode = argv[1];
#ifdef _WIN32
    // The path from the wide command line: the narrow one is in the ANSI code page.
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide || count != 3)
        return 2;
    const std::wstring path = wide[2];
    LocalFree(wide);
    DWORD access = GENERIC_READ;
    DWORD share = 0;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    if (mode == "folder") {
        // As a console window holds its current folder.
        access = FILE_TRAVERSE | SYNCHRONIZE;
        share = FILE_SHARE_READ | FILE_SHARE_WRITE;
        flags = FILE_FLAG_BACKUP_SEMANTICS;
    } else if (mode == "share-read") {
        share = FILE_SHARE_READ;
    } else if (mode == "share-read-write") {
        access = GENERIC_READ | GENERIC_WRITE;
        share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    } else if (mode == "share-all") {
        share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    } else if (mode != "share-none") {
        std::fprintf(stderr, "unknown mode %s\n", argv[1]);
        return 2;
    }
    HANDLE handle = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot open %s: error %lu\n", argv[2], GetLastError());
        return 2;
    }
#else
    // POSIX has no share modes: the descriptor is held all the same.
    const int handle = ::open(argv[2], mode == "folder" ? O_RDONLY | O_DIRECTORY : O_RDONLY);
    if (handle < 0) {
        std::fprintf(stderr, "cannot open %s: %s\n", argv[2], std::strerror(errno));
        return 2;
    }
#endif
    std::printf("holding\n");
    std::fflush(stdout);
    char buffer[64];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
#ifdef _WIN32
    CloseHandle(handle);
#else
    ::close(handle);
#endif
    return 0;
}
