#pragma once

// Keeps what the logger prints while one lives, for a test to look at.
//
// Error lines are kept as their prefix and message ("ERR: " and the text, without file and line);
// printed lines, when asked for, as they stand; event-log lines, when asked for, after "LOG: ".
// What the logger had installed comes back when the object goes. One lives at a time.
//
//     kfx::testing::LoggedLines logged;
//     driver->Configure(...);
//     EXPECT_NE(logged.Text().find("refused"), std::string::npos) << logged.Text();

#include <cstdarg>
#include <cstdio>
#include <string>

#include "kfx/core/CLogger.h"

namespace kfx::testing {

class LoggedLines {
public:
    enum eWhat : unsigned { kErrors = 1, kPrints = 2, kLogs = 4 };

    explicit LoggedLines(unsigned what = kErrors)
        : m_errorsBefore(Methods::Error()),
          m_printsBefore(Methods::Print()),
          m_logsBefore(Methods::Log()) {
        Kept().clear();
        if (what & kErrors)
            Methods::Error() = &KeepError;
        if (what & kPrints)
            Methods::Print() = &KeepPrint;
        if (what & kLogs)
            Methods::Log() = &KeepLog;
    }
    ~LoggedLines() {
        Methods::Error() = m_errorsBefore;
        Methods::Print() = m_printsBefore;
        Methods::Log() = m_logsBefore;
    }
    LoggedLines(const LoggedLines&) = delete;
    LoggedLines& operator=(const LoggedLines&) = delete;

    const std::string& Text() const { return Kept(); }
    void Clear() { Kept().clear(); }

private:
    struct Methods : CLogger {
        static LineMethod& Error() { return ErrorOutMethod; }
        static VPrintFunction& Print() { return PrintOutMethod; }
        static VPrintFunction& Log() { return LogOutMethod; }
    };
    static std::string& Kept() {
        static std::string text;
        return text;
    }
    static int KeepPrint(const char* format, va_list args) {
        char line[256];
        const int n = std::vsnprintf(line, sizeof line, format, args);
        Kept() += line;
        return n;
    }
    static int KeepError(const char* prefix, const char*, unsigned long, const char* format,
                         va_list args) {
        Kept() += prefix;
        return KeepPrint(format, args);
    }

    static int KeepLog(const char* format, va_list args) {
        Kept() += "LOG: ";
        return KeepPrint(format, args);
    }

    CLogger::LineMethod m_errorsBefore;
    CLogger::VPrintFunction m_printsBefore;
    CLogger::VPrintFunction m_logsBefore;
};

}  // namespace kfx::testing
