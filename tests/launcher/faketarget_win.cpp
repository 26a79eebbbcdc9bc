// The stand-in runtime of the Windows tests: records its arguments (one per line, UTF-8) and its
// working folder in %FAKE_TARGET_OUT%, then ends as %FAKE_TARGET_END% says: an exit code, "crash"
// (an access violation, as a runtime that crashes) or "sleep".

#include <windows.h>

#include <cstdlib>
#include <cwchar>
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

} // namespace

int wmain(int argc, wchar_t **argv)
{
    const std::wstring out = variable(L"FAKE_TARGET_OUT");
    if (!out.empty()) {
        std::string lines;
        for (int i = 1; i < argc; ++i)
            lines += utf8(argv[i]) + "\n";
        wchar_t cwd[MAX_PATH * 4];
        const DWORD length = GetCurrentDirectoryW(MAX_PATH * 4, cwd);
        std::wstring folder(cwd, length);
        for (wchar_t &c : folder) {
            if (c == L'\\')
                c = L'/';
        }
        lines += "cwd=" + utf8(folder) + "\n";
        const HANDLE file = CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(file, lines.data(), DWORD(lines.size()), &written, nullptr);
            CloseHandle(file);
        }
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
