// The stand-in program of the Windows tests, for the runtime and for installers.
// As the runtime: records its arguments (one per line, UTF-8) and its working folder in
// %FAKE_TARGET_OUT%, then ends as %FAKE_TARGET_END% says: an exit code, "crash" (an access
// violation, as a runtime that crashes) or "sleep".
// As an installer: a copy of it with "\nVANTREL-STANDIN <command>\n" appended (data after the image,
// which Windows ignores) does what the command says and exits 0: "record NAME" appends NAME to
// %INSTALL_RECORD%, "list" appends "beside FILE" for each file in its folder and then "runtime",
// "announce" writes its own path to %FAKE_INSTALLER_OUT%.
// As PowerShell (a copy named powershell.exe): reads -Uri, -TimeoutSec and -OutFile of the -Command
// script and answers as the environment asks, like the shell script of the Linux tests:
// %STANDIN_BODY% uri (default): "uri=<value of -Uri>", empty: an empty file, none: no file, else that
// text; %STANDIN_EXIT% the exit code (default 200); %STANDIN_LOG% gets the values and the script;
// %STANDIN_SLEEP% seconds to wait first.

#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>

namespace {

std::wstring variable(const wchar_t *name)
{
    wchar_t buffer[32768];
    const DWORD size = GetEnvironmentVariableW(name, buffer, 32768);
    return size > 0 && size < 32768 ? std::wstring(buffer, size) : std::wstring();
}

std::string utf8(const std::wstring &text)
{
    if (text.empty())
        return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &out[0], size, nullptr, nullptr);
    return out;
}

std::wstring slashes(std::wstring path)
{
    for (wchar_t &c : path) {
        if (c == L'\\')
            c = L'/';
    }
    return path;
}

bool writeText(const std::wstring &path, const std::string &text, bool append)
{
    const HANDLE file = CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr) && written == text.size();
    CloseHandle(file);
    return ok;
}

std::wstring ownPath()
{
    wchar_t buffer[32768];
    const DWORD size = GetModuleFileNameW(nullptr, buffer, 32768);
    return std::wstring(buffer, size);
}

// The command appended to this copy of the program, or "" for the runtime stand-in.
std::string standInCommand(const std::wstring &self)
{
    const HANDLE file = CreateFileW(self.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::string();
    LARGE_INTEGER size;
    std::string tail;
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0) {
        const LONGLONG want = size.QuadPart < 4096 ? size.QuadPart : 4096;
        LARGE_INTEGER at;
        at.QuadPart = size.QuadPart - want;
        tail.resize(size_t(want));
        DWORD read = 0;
        if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN) || !ReadFile(file, &tail[0], DWORD(want), &read, nullptr))
            tail.clear();
        tail.resize(read);
    }
    CloseHandle(file);
    const std::string marker = "\nVANTREL-STANDIN ";
    const size_t found = tail.rfind(marker);
    if (found == std::string::npos)
        return std::string();
    std::string command = tail.substr(found + marker.size());
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
        command.pop_back();
    return command;
}

int runInstaller(const std::wstring &self, const std::string &command)
{
    const std::wstring record = variable(L"INSTALL_RECORD");
    if (command.rfind("record ", 0) == 0 && !record.empty())
        writeText(record, command.substr(7) + "\n", true);
    if (command == "announce" && !variable(L"FAKE_INSTALLER_OUT").empty())
        writeText(variable(L"FAKE_INSTALLER_OUT"), utf8(slashes(self)) + "\n", false);
    if (command == "list" && !record.empty()) {
        const std::wstring folder = self.substr(0, self.find_last_of(L"\\/") + 1);
        WIN32_FIND_DATAW entry;
        const HANDLE search = FindFirstFileW((folder + L"*").c_str(), &entry);
        std::string lines;
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                    lines += "beside " + utf8(entry.cFileName) + "\n";
            } while (FindNextFileW(search, &entry));
            FindClose(search);
        }
        writeText(record, lines + "runtime\n", true);
    }
    return 0;
}

// The value of `option` in the script: a single-quoted text ('' stands for ') or a number.
std::wstring scriptValue(const std::wstring &script, const std::wstring &option)
{
    const size_t at = script.find(option + L" ");
    if (at == std::wstring::npos)
        return std::wstring();
    size_t i = at + option.size() + 1;
    std::wstring value;
    if (i < script.size() && script[i] == L'\'') {
        for (++i; i < script.size(); ++i) {
            if (script[i] == L'\'') {
                if (i + 1 < script.size() && script[i + 1] == L'\'') {
                    value += L'\'';
                    ++i;
                    continue;
                }
                break;
            }
            value += script[i];
        }
        return value;
    }
    while (i < script.size() && script[i] >= L'0' && script[i] <= L'9')
        value += script[i++];
    return value;
}

int runPowerShell(int argc, wchar_t **argv)
{
    std::wstring script;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::wstring(argv[i]) == L"-Command")
            script = argv[i + 1];
    }
    const std::wstring uri = scriptValue(script, L"-Uri");
    const std::wstring out = scriptValue(script, L"-OutFile");
    const std::wstring seconds = scriptValue(script, L"-TimeoutSec");
    const std::wstring log = variable(L"STANDIN_LOG");
    if (!log.empty())
        writeText(log, "uri=" + utf8(uri) + "\nout=" + utf8(out) + "\nseconds=" + utf8(seconds) + "\nscript=" + utf8(script)
                           + "\n",
                  true);
    const std::wstring sleep = variable(L"STANDIN_SLEEP");
    if (!sleep.empty())
        Sleep(DWORD(std::wcstol(sleep.c_str(), nullptr, 10)) * 1000);
    const std::wstring body = variable(L"STANDIN_BODY");
    if (body == L"empty")
        writeText(out, std::string(), false);
    else if (body.empty() || body == L"uri")
        writeText(out, "uri=" + utf8(uri), false);
    else if (body != L"none")
        writeText(out, utf8(body), false);
    const std::wstring code = variable(L"STANDIN_EXIT");
    return code.empty() ? 200 : std::wcstol(code.c_str(), nullptr, 10);
}

bool namedPowerShell(const std::wstring &self)
{
    std::wstring name = self.substr(self.find_last_of(L"\\/") + 1);
    for (wchar_t &c : name)
        c = wchar_t(towlower(c));
    return name == L"powershell.exe";
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    const std::wstring self = ownPath();
    if (namedPowerShell(self))
        return runPowerShell(argc, argv);
    const std::string command = standInCommand(self);
    if (!command.empty())
        return runInstaller(self, command);

    const std::wstring out = variable(L"FAKE_TARGET_OUT");
    if (!out.empty()) {
        std::string lines;
        for (int i = 1; i < argc; ++i)
            lines += utf8(argv[i]) + "\n";
        wchar_t cwd[MAX_PATH * 4];
        const DWORD length = GetCurrentDirectoryW(MAX_PATH * 4, cwd);
        lines += "cwd=" + utf8(slashes(std::wstring(cwd, length))) + "\n";
        writeText(out, lines, false);
    }
    const std::wstring end = variable(L"FAKE_TARGET_END");
    if (end == L"crash") {
        volatile int *nowhere = nullptr;
        *nowhere = 1;
    }
    if (end == L"sleep")
        Sleep(60000);
    return end.empty() ? 0 : std::wcstol(end.c_str(), nullptr, 10);
}
