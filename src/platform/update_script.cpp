// The implementation of the portable half of update_script.hpp: the two script texts.
#include "platform/update_script.hpp"

namespace tavrel::platform {
namespace {

std::string utf8(const std::filesystem::path &p) {
    const auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

// cmd: a double quote before and after, and \" for a double quote inside. A batch file expands
// %NAME% even inside quotes: a percent sign of the path is doubled.
std::string quoteCmd(const std::filesystem::path &p) {
    std::string out = "\"";
    for (const char c : utf8(p)) {
        if (c == '"') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

// sh: single quotes, in which nothing is special; a single quote itself closes, escapes and reopens.
std::string quoteSh(const std::filesystem::path &p) {
    std::string out = "'";
    for (const char c : utf8(p)) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

}  // namespace

std::string windowsUpdateScript(const UpdateScriptValues &v) {
    const std::string exe = utf8(v.executable.filename());
    std::string s;
    s += "@echo off\n";
    s += "setlocal\n";
    s += "set \"LOG=" + quoteCmd(v.log) + "\"\n";
    s += "echo [%date% %time%] update start >> %LOG%\n";
    s += ":wait\n";
    s += "tasklist /fi \"imagename eq " + exe + "\" 2>nul | find /i \"" + exe + "\" >nul\n";
    s += "if not errorlevel 1 (\n";
    s += "  timeout /t 1 /nobreak >nul\n";
    s += "  goto wait\n";
    s += ")\n";
    s += "echo [%date% %time%] copying files >> %LOG%\n";
    s += "xcopy /e /i /y /q " + quoteCmd(v.unpacked) + "\\* " + quoteCmd(v.installFolder) + " >> %LOG% 2>&1\n";
    s += "echo [%date% %time%] restart >> %LOG%\n";
    s += "start \"\" " + quoteCmd(v.executable) + "\n";
    s += "echo [%date% %time%] cleanup >> %LOG%\n";
    s += "rmdir /s /q " + quoteCmd(v.staging) + " >nul 2>&1\n";
    s += "endlocal\n";
    s += "exit /b 0\n";
    return s;
}

std::string posixUpdateScript(const UpdateScriptValues &v) {
    std::string s;
    s += "#!/bin/sh\n";
    s += "LOG=" + quoteSh(v.log) + "\n";
    s += "EXE=" + quoteSh(v.executable) + "\n";
    s += "SRC=" + quoteSh(v.unpacked) + "\n";
    s += "DEST=" + quoteSh(v.installFolder) + "\n";
    s += "STAGING=" + quoteSh(v.staging) + "\n";
    s += "log() { echo \"[$(date '+%Y-%m-%d %H:%M:%S')] $1\" >> \"$LOG\"; }\n";
    // A process runs the program when its executable is that file, or when an interpreter runs
    // it as its script (its first or second argument is exactly that path). A name alone never
    // matches: another program of the same name elsewhere must not hold the update back.
    s += "running() {\n";
    s += "  for p in /proc/[0-9]*; do\n";
    s += "    [ \"${p#/proc/}\" = \"$$\" ] && continue\n";
    s += "    [ \"$(readlink \"$p/exe\" 2>/dev/null)\" = \"$EXE\" ] && return 0\n";
    s += "    args=$(tr '\\000' '\\n' < \"$p/cmdline\" 2>/dev/null | head -n 2)\n";
    s += "    first=$(printf '%s\\n' \"$args\" | sed -n 1p)\n";
    s += "    second=$(printf '%s\\n' \"$args\" | sed -n 2p)\n";
    s += "    { [ \"$first\" = \"$EXE\" ] || [ \"$second\" = \"$EXE\" ]; } && return 0\n";
    s += "  done\n";
    s += "  return 1\n";
    s += "}\n";
    s += "log 'update start'\n";
    s += "while running; do sleep 1; done\n";
    s += "log 'copying files'\n";
    // Each file is unlinked before it is written, so a program of the folder that is still
    // running (tavrel-cli, which started this script) keeps its old file and nothing is torn.
    s += "cp -Rf --remove-destination \"$SRC\"/. \"$DEST\"/ >> \"$LOG\" 2>&1\n";
    s += "log 'restart'\n";
    s += "setsid \"$EXE\" < /dev/null > /dev/null 2>&1 &\n";
    s += "log 'cleanup'\n";
    s += "rm -rf \"$STAGING\"\n";
    s += "exit 0\n";
    return s;
}

}  // namespace tavrel::platform
