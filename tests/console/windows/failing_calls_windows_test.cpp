// The whole editor on a console of the test's own, with the system calls
// that write the console and the saved game, and the search that lists the
// saves, wrapped at link time (-Wl,--wrap on their import symbols) so that
// a test can make one fail.
// The program's own code runs unchanged.
#include "console/console.h"
#include "editor/flow.h"
#include "editor/saves.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "console/windows/windows_fixtures.h"

namespace {

enum wrapped_call {
    NO_CALL,
    WRITE_FILE,
    FLUSH_FILE,
    CLOSE_FILE,
    WRITE_CELLS,
    SCROLL,
    SET_CURSOR,
    FILL_CHARACTERS,
    FILL_ATTRIBUTES,
};

// The call that fails next, once; it is disarmed when it has failed.
wrapped_call g_failing = NO_CALL;

// Whether the console goes away with that failure: from then on it answers
// no question about its screen, as a console closed or detached.
bool g_gone_with_failure = false;
bool g_console_gone = false;

// The ANSI code page GetACP reports; 0 for the system's own.
UINT g_ansi_page = 0;

// A search pattern ending so fails to start with ERROR_ACCESS_DENIED, as
// for a folder the user may not list; empty for none.
std::wstring g_unlistable;
int g_refused_searches = 0;

bool fails_now(wrapped_call call)
{
    if (g_failing != call) return false;
    g_failing = NO_CALL;
    g_console_gone = g_gone_with_failure;
    return true;
}

// A file on a disk, not the folder the edit looks into on the way.
bool is_disk_file(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The linker's names for the import table's entries: on 32-bit Windows
// they carry the stdcall decoration, and the C prefix comes before the
// linker's own __real_ and __wrap_.
#ifdef _WIN64
#define REAL(name, stack) asm("__real___imp_" #name)
#define WRAP(name, stack) asm("__wrap___imp_" #name)
#else
#define REAL(name, stack) asm("___real__imp__" #name "@" #stack)
#define WRAP(name, stack) asm("___wrap__imp__" #name "@" #stack)
#endif

extern "C" {
extern decltype(&WriteFile) real_write_file REAL(WriteFile, 20);
extern decltype(&FlushFileBuffers) real_flush_file REAL(FlushFileBuffers, 4);
extern decltype(&CloseHandle) real_close_handle REAL(CloseHandle, 4);
extern decltype(&WriteConsoleOutputA) real_write_cells REAL(WriteConsoleOutputA, 20);
extern decltype(&ScrollConsoleScreenBufferA) real_scroll REAL(ScrollConsoleScreenBufferA, 20);
extern decltype(&SetConsoleCursorPosition) real_set_cursor REAL(SetConsoleCursorPosition, 8);
extern decltype(&FillConsoleOutputCharacterA) real_fill_characters REAL(FillConsoleOutputCharacterA, 20);
extern decltype(&FillConsoleOutputAttribute) real_fill_attributes REAL(FillConsoleOutputAttribute, 20);
extern decltype(&GetConsoleScreenBufferInfo) real_buffer_info REAL(GetConsoleScreenBufferInfo, 8);
extern decltype(&GetACP) real_ansi_page REAL(GetACP, 0);
extern decltype(&WideCharToMultiByte) real_to_bytes REAL(WideCharToMultiByte, 32);
extern decltype(&FindFirstFileW) real_find_first REAL(FindFirstFileW, 8);
}

BOOL WINAPI fake_write_file(HANDLE h, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED at)
{
    // As when another program holds a lock on the bytes.
    if (is_disk_file(h) && fails_now(WRITE_FILE)) {
        SetLastError(ERROR_LOCK_VIOLATION);
        return FALSE;
    }
    return real_write_file(h, data, size, written, at);
}

BOOL WINAPI fake_flush_file(HANDLE h)
{
    if (is_disk_file(h) && fails_now(FLUSH_FILE)) {
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    return real_flush_file(h);
}

// The handle is released all the same, as after a failed write-back.
BOOL WINAPI fake_close_handle(HANDLE h)
{
    bool fail = is_disk_file(h) && fails_now(CLOSE_FILE);
    BOOL ok = real_close_handle(h);
    if (!fail) return ok;
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
}

BOOL WINAPI fake_write_cells(HANDLE h, const CHAR_INFO *cells, COORD size, COORD from, PSMALL_RECT area)
{
    if (fails_now(WRITE_CELLS)) return FALSE;
    return real_write_cells(h, cells, size, from, area);
}

BOOL WINAPI fake_scroll(HANDLE h, const SMALL_RECT *area, const SMALL_RECT *clip, COORD to,
                        const CHAR_INFO *fill)
{
    if (fails_now(SCROLL)) return FALSE;
    return real_scroll(h, area, clip, to, fill);
}

BOOL WINAPI fake_set_cursor(HANDLE h, COORD at)
{
    if (fails_now(SET_CURSOR)) return FALSE;
    return real_set_cursor(h, at);
}

BOOL WINAPI fake_fill_characters(HANDLE h, CHAR c, DWORD count, COORD at, LPDWORD done)
{
    if (fails_now(FILL_CHARACTERS)) return FALSE;
    return real_fill_characters(h, c, count, at, done);
}

BOOL WINAPI fake_fill_attributes(HANDLE h, WORD attribute, DWORD count, COORD at, LPDWORD done)
{
    if (fails_now(FILL_ATTRIBUTES)) return FALSE;
    return real_fill_attributes(h, attribute, count, at, done);
}

BOOL WINAPI fake_buffer_info(HANDLE h, PCONSOLE_SCREEN_BUFFER_INFO info)
{
    if (g_console_gone) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return real_buffer_info(h, info);
}

// Wine keeps its own ANSI code page whatever the registry says.
UINT WINAPI fake_ansi_page() { return g_ansi_page != 0 ? g_ansi_page : real_ansi_page(); }

// As Windows has it: UTF-8 takes no flag but WC_ERR_INVALID_CHARS, and
// neither a default character nor the question whether one was used.
int WINAPI fake_to_bytes(UINT page, DWORD flags, LPCWCH wide, int units, LPSTR bytes, int size,
                         LPCCH fallback, LPBOOL fell_back)
{
    if (page == CP_ACP && g_ansi_page != 0) page = g_ansi_page;
    if (page == CP_UTF8 && (flags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS))) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    if (page == CP_UTF8 && (fallback != nullptr || fell_back != nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return real_to_bytes(page, flags, wide, units, bytes, size, fallback, fell_back);
}

HANDLE WINAPI fake_find_first(LPCWSTR pattern, LPWIN32_FIND_DATAW found)
{
    std::wstring p = pattern;
    if (!g_unlistable.empty() && p.size() >= g_unlistable.size() &&
        p.compare(p.size() - g_unlistable.size(), g_unlistable.size(), g_unlistable) == 0) {
        g_refused_searches++;
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return real_find_first(pattern, found);
}

}   // namespace

// What the program's calls go through in place of the import table.
extern "C" {
decltype(&WriteFile) wrap_write_file WRAP(WriteFile, 20) = fake_write_file;
decltype(&FlushFileBuffers) wrap_flush_file WRAP(FlushFileBuffers, 4) = fake_flush_file;
decltype(&CloseHandle) wrap_close_handle WRAP(CloseHandle, 4) = fake_close_handle;
decltype(&WriteConsoleOutputA) wrap_write_cells WRAP(WriteConsoleOutputA, 20) = fake_write_cells;
decltype(&ScrollConsoleScreenBufferA) wrap_scroll WRAP(ScrollConsoleScreenBufferA, 20) = fake_scroll;
decltype(&SetConsoleCursorPosition) wrap_set_cursor WRAP(SetConsoleCursorPosition, 8) = fake_set_cursor;
decltype(&FillConsoleOutputCharacterA) wrap_fill_characters WRAP(FillConsoleOutputCharacterA,
                                                                 20) = fake_fill_characters;
decltype(&FillConsoleOutputAttribute) wrap_fill_attributes WRAP(FillConsoleOutputAttribute,
                                                                20) = fake_fill_attributes;
decltype(&GetConsoleScreenBufferInfo) wrap_buffer_info WRAP(GetConsoleScreenBufferInfo, 8) = fake_buffer_info;
decltype(&GetACP) wrap_ansi_page WRAP(GetACP, 0) = fake_ansi_page;
decltype(&WideCharToMultiByte) wrap_to_bytes WRAP(WideCharToMultiByte, 32) = fake_to_bytes;
decltype(&FindFirstFileW) wrap_find_first WRAP(FindFirstFileW, 8) = fake_find_first;
}

namespace {

constexpr DWORD WAIT_MS = 10000;
constexpr long GOLD_AT = 210138;   // spelled out rather than taken from the program

struct editor_call {
    HANDLE thread;
    editor_exit status;
    listing_failure unreadable;
};

DWORD WINAPI run_editor_thread(void *call)
{
    editor_call *c = static_cast<editor_call *>(call);
    c->status = run_editor(&c->unreadable);
    return 0;
}

// What `report` writes to standard error, taken from it through a file.
std::string standard_error_of(void (*report)(const listing_failure *), const listing_failure *failure)
{
    char temp[MAX_PATH];
    char file[MAX_PATH];
    if (GetTempPathA(sizeof temp, temp) == 0 || GetTempFileNameA(temp, "k3e", 0, file) == 0)
        return "(no file)";
    fflush(stderr);
    int kept = _dup(_fileno(stderr));
    int into = _open(file, _O_WRONLY | _O_TRUNC | _O_BINARY);
    if (kept < 0 || into < 0 || _dup2(into, _fileno(stderr)) != 0) return "(not redirected)";
    report(failure);
    fflush(stderr);
    _dup2(kept, _fileno(stderr));
    _close(kept);
    _close(into);
    bytes said = read_whole_file(std::string(file));
    DeleteFileA(file);
    return std::string(said.begin(), said.end());
}

class FailingCalls : public testing::Test {
  protected:
    static bool have_console;
    HANDLE in = INVALID_HANDLE_VALUE;
    HANDLE out = INVALID_HANDLE_VALUE;
    editor_call call{nullptr, EXIT_EDITED, {}};
    bool started = false;
    std::string home;
    std::string back;

    static void SetUpTestSuite() { have_console = make_own_console(); }

    void SetUp() override
    {
        if (!have_console) GTEST_SKIP() << "no console could be made for the test";
        ASSERT_NO_FATAL_FAILURE(
            open_own_console(&in, &out, ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT));
        ASSERT_TRUE(SetConsoleScreenBufferSize(out, {80, 25}));
        ASSERT_NO_FATAL_FAILURE(enter_temp_folder("k3fail", &home, &back));
        // A mirror left by a test killed before its TearDown would be
        // listed with this folder's saves.
        remove_tree(virtual_store_mirror(wide(home)));
        ASSERT_TRUE(CreateDirectoryA("saves", nullptr));
    }

    void TearDown() override
    {
        g_failing = NO_CALL;
        g_gone_with_failure = false;
        g_console_gone = false;
        g_ansi_page = 0;
        g_unlistable.clear();
        g_refused_searches = 0;
        if (!have_console) return;
        if (call.thread && WaitForSingleObject(call.thread, 0) == WAIT_TIMEOUT) {
            // An editor still waiting would read the next test's keys.
            type_records(in, {key_record('Q', 'q', 0)});
            WaitForSingleObject(call.thread, WAIT_MS);
        }
        if (call.thread) CloseHandle(call.thread);
        if (started) {
            // The console is the test's alone: the closing screen waits for a key.
            if (!console_terminal_lost()) type_records(in, {key_record(VK_SPACE, ' ', 0)});
            console_stop();
        }
        CloseHandle(in);
        CloseHandle(out);
        SetCurrentDirectoryA(back.c_str());
        remove_tree(wide(home));
    }

    void start_console()
    {
        ASSERT_EQ(console_start(), CONSOLE_READY);
        started = true;
    }

    void start_editor()
    {
        start_console();
        call.thread = CreateThread(nullptr, 0, run_editor_thread, &call, 0, nullptr);
        ASSERT_NE(call.thread, nullptr);
    }

    bool editor_ended() { return WaitForSingleObject(call.thread, WAIT_MS) == WAIT_OBJECT_0; }

    bool shows_at(int column, int row, const std::string &text)
    {
        for (DWORD waited = 0; waited < WAIT_MS; waited += 20) {
            if (console_text(out, column, row, static_cast<int>(text.size())) == text) return true;
            Sleep(20);
        }
        return false;
    }

    bool row_shows(int row, const std::string &text) { return shows_at(1, row, text); }

    static bytes make_save(const char *name, long size)
    {
        bytes content = save_pattern(size);
        write_new_file(std::string("saves\\") + name, content);
        return content;
    }

    static bytes read_save(const char *name) { return read_whole_file(std::string("saves\\") + name); }
};

bool FailingCalls::have_console = false;

struct failure_case {
    const char *name;
    wrapped_call call;
};

const failure_case OUTPUT_CALLS[] = {
    {"FillConsoleOutputCharacterA", FILL_CHARACTERS},
    {"FillConsoleOutputAttribute", FILL_ATTRIBUTES},
    {"WriteConsoleOutputA", WRITE_CELLS},
    {"SetConsoleCursorPosition", SET_CURSOR},
};

// A failed output call of a console that went away ends the menu with
// status 2 at once, with no key typed, instead of waiting for keys on it.
// One that fails on a console still there loses nothing: the menu goes on
// reading keys, and q leaves with 1.
TEST_F(FailingCalls, AFailedOutputCallEndsTheMenuWithStatus2OnlyWhenTheConsoleIsGone)
{
    for (bool gone : {true, false}) {
        for (const failure_case &c : OUTPUT_CALLS) {
            SCOPED_TRACE(std::string(c.name) + (gone ? ", console gone" : ", console still there"));
            start_console();
            DWORD filled = 0;
            ASSERT_TRUE(real_fill_characters(out, ' ', 80 * 25, {0, 0}, &filled));   // the last run's gone
            g_failing = c.call;
            g_gone_with_failure = gone;
            call.thread = CreateThread(nullptr, 0, run_editor_thread, &call, 0, nullptr);
            ASSERT_NE(call.thread, nullptr);
            if (!gone) {
                ASSERT_TRUE(shows_at(30, 13, " i.e. - C:KELVARAN3")) << "the hint never came";
                EXPECT_EQ(WaitForSingleObject(call.thread, 0), static_cast<DWORD>(WAIT_TIMEOUT));
                ASSERT_TRUE(type_records(in, {key_record('Q', 'q', 0)}));
            }
            ASSERT_TRUE(editor_ended()) << "still waiting for a key";
            EXPECT_EQ(g_failing, NO_CALL) << "the call was never made";
            EXPECT_EQ(call.status, gone ? EXIT_NO_TERMINAL : EXIT_NOT_EDITED);
            EXPECT_EQ(console_terminal_lost(), gone);
            CloseHandle(call.thread);
            call.thread = nullptr;
            // A console still there waits for a key at the end.
            if (!gone) type_records(in, {key_record(VK_SPACE, ' ', 0)});
            console_stop();
            started = false;
            g_console_gone = false;
        }
    }
}

// Scrolling happens only past the bottom row, which the menu never reaches.
TEST_F(FailingCalls, AFailedScrollLosesTheConsoleOnlyWhenItIsGone)
{
    for (bool gone : {true, false}) {
        SCOPED_TRACE(gone ? "console gone" : "console still there");
        start_console();
        move_cursor(80, 25);
        g_failing = SCROLL;
        g_gone_with_failure = gone;
        screen_printf("x");
        EXPECT_EQ(g_failing, NO_CALL) << "the call was never made";
        EXPECT_EQ(console_terminal_lost(), gone);
        if (!console_terminal_lost()) type_records(in, {key_record('Q', 'q', 0)});
        EXPECT_EQ(read_key(), gone ? -1 : 'q');
        if (!console_terminal_lost()) type_records(in, {key_record(VK_SPACE, ' ', 0)});
        console_stop();
        started = false;
        g_console_gone = false;
    }
}

// A failed write, flush or close is a failed edit, whatever the open did;
// the menu goes on, so the user can try again or leave.
TEST_F(FailingCalls, AFailedStepOfTheEditSaysUnableToWrite)
{
    const failure_case CASES[] = {
        {"WriteFile", WRITE_FILE},
        {"FlushFileBuffers", FLUSH_FILE},
        {"CloseHandle", CLOSE_FILE},
    };
    for (const failure_case &c : CASES) {
        SCOPED_TRACE(c.name);
        bytes content = make_save("A.SAV", GOLD_AT + 2);
        start_editor();
        ASSERT_TRUE(row_shows(12, std::string(19, ' ') + "0) A.SAV"));
        g_failing = c.call;
        ASSERT_TRUE(type_records(in, {key_record('0', '0', 0)}));
        EXPECT_TRUE(row_shows(24, "Please wait... opening .\\saves\\A.SAV...Error: Unable to write to file."))
            << console_text(out, 1, 24, 80);
        EXPECT_EQ(g_failing, NO_CALL) << "the call was never made";
        if (c.call == WRITE_FILE) {
            EXPECT_EQ(read_save("A.SAV"), content) << "the file changed";
        }
        ASSERT_TRUE(type_records(in, {key_record('Q', 'q', 0)}));
        ASSERT_TRUE(editor_ended());
        EXPECT_EQ(call.status, EXIT_NOT_EDITED);
        CloseHandle(call.thread);
        call.thread = nullptr;
        type_records(in, {key_record(VK_SPACE, ' ', 0)});
        console_stop();
        started = false;
        ASSERT_TRUE(DeleteFileA("saves\\A.SAV"));
    }
}

// A failed cursor move of a console gone loses it wherever the layer
// moves the cursor: a move of its own, the end of a written text, the clear.
TEST_F(FailingCalls, AFailedCursorMoveLosesTheConsoleGone)
{
    struct move_case {
        const char *name;
        void (*move)();
    };
    const move_case CASES[] = {
        {"move_cursor", [] { move_cursor(10, 5); }},
        {"screen_printf", [] { screen_printf("x"); }},
        {"clear_screen", [] { clear_screen(); }},
    };
    for (const move_case &c : CASES) {
        SCOPED_TRACE(c.name);
        start_console();
        g_failing = SET_CURSOR;
        g_gone_with_failure = true;
        c.move();
        EXPECT_EQ(g_failing, NO_CALL) << "the call was never made";
        EXPECT_TRUE(console_terminal_lost());
        // A console still there: a key for the read, one for the closing wait.
        if (!console_terminal_lost())
            type_records(in, {key_record('Q', 'q', 0), key_record(VK_SPACE, ' ', 0)});
        EXPECT_EQ(read_key(), -1);
        console_stop();   // a lost console: no closing wait
        started = false;
        g_console_gone = false;
    }
}

// A saves folder that is there but may not be listed (ERROR_ACCESS_DENIED
// from the search) shows as an empty one: the hint, no save listed, and a
// digit opens nothing. Once the console has stopped, standard error says
// why, in the system's words. (No other spelling of the folder stands in:
// Windows names are the same in any case.)
TEST_F(FailingCalls, AnUnlistableSavesFolderShowsTheHintAndStandardErrorSaysWhy)
{
    bytes content = make_save("A.SAV", GOLD_AT + 2);
    g_unlistable = wide(home) + L"\\saves\\*.SAV";
    start_editor();
    EXPECT_TRUE(shows_at(10, 12, "This cheat must be placed in the Kelvaran 3 home directory."))
        << console_text(out, 1, 12, 80);
    EXPECT_TRUE(shows_at(30, 13, " i.e. - C:KELVARAN3")) << console_text(out, 1, 13, 80);
    EXPECT_EQ(g_refused_searches, 1) << "the game folder's search was not the one refused";
    ASSERT_TRUE(type_records(in, {key_record('0', '0', 0)}));
    ASSERT_TRUE(type_records(in, {key_record('Q', 'q', 0)}));
    ASSERT_TRUE(editor_ended());
    EXPECT_EQ(call.status, EXIT_NOT_EDITED);
    type_records(in, {key_record(VK_SPACE, ' ', 0)});
    console_stop();
    started = false;
    EXPECT_EQ(read_save("A.SAV"), content) << "the save was edited";
    EXPECT_EQ(call.unreadable.error, static_cast<int>(ERROR_ACCESS_DENIED));

    // The system's own words for the error, without what ends them.
    char words[256] = {};
    ASSERT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             ERROR_ACCESS_DENIED, 0, words, sizeof words, nullptr),
              0u);
    std::string reason = words;
    while (!reason.empty() && std::string("\r\n .").find(reason.back()) != std::string::npos)
        reason.pop_back();
    ASSERT_FALSE(reason.empty());
    EXPECT_EQ(standard_error_of(report_unreadable_saves, &call.unreadable),
              "k3edit: cannot read the saves folder: " + reason + "\n");
}

// A folder that lists, holds no save, is not there or is a file (the
// wrong game folder, which the hint explains) says nothing on standard
// error: only a folder that is there and cannot be listed does.
TEST_F(FailingCalls, OnlyAnUnlistableSavesFolderIsSaidOnStandardError)
{
    struct folder_case {
        const char *what;
        bool folder;   // else a file named saves, or nothing when not `file`
        bool file;
        bool save;
        int count;
    };
    const folder_case CASES[] = {
        {"a save in the folder", true, false, true, 1},
        {"an empty folder", true, false, false, 0},
        {"no saves folder", false, false, false, 0},
        {"a file named saves", false, true, false, 0},
    };
    for (const folder_case &c : CASES) {
        SCOPED_TRACE(c.what);
        if (c.save) make_save("A.SAV", GOLD_AT + 2);
        if (!c.folder) {
            ASSERT_TRUE(RemoveDirectoryA("saves"));
        }
        if (c.file) write_new_file("saves", save_pattern(100));
        save_list list;
        EXPECT_EQ(list_saves(&list), c.count);
        EXPECT_EQ(list.failure.error, 0);
        EXPECT_EQ(standard_error_of(report_unreadable_saves, &list.failure), "");
        if (c.save) {
            ASSERT_TRUE(DeleteFileA("saves\\A.SAV"));
        }
        if (c.file) {
            ASSERT_TRUE(DeleteFileA("saves"));
        }
        if (!c.folder) {
            ASSERT_TRUE(CreateDirectoryA("saves", nullptr));
        }
    }
}

// Where the ANSI code page is UTF-8, every name is spelt exactly, and the
// conversion takes neither the best-fit flag nor the default-character
// question: passing either would list nothing.
TEST_F(FailingCalls, NamesAreListedAndEditedWhereTheAnsiCodePageIsUtf8)
{
    bytes plain = make_save("A.SAV", GOLD_AT + 2);
    bytes accented(GOLD_AT + 2, 0x3C);
    HANDLE h = CreateFileW(L"saves\\caf\u00e9.SAV", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, accented.data(), static_cast<DWORD>(accented.size()), &written, nullptr));
    CloseHandle(h);

    g_ansi_page = CP_UTF8;
    save_list list;
    ASSERT_EQ(list_saves(&list), 2);
    std::vector<std::string> names(list.names, list.names + 2);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"A.SAV", "caf\xC3\xA9.SAV"}));
    for (int i = 0; i < 2; ++i) {
        save_path path = make_save_path(&list, i);
        EXPECT_EQ(patch_gold(&path), patched) << list.names[i];
    }
    g_ansi_page = 0;
    bytes edited = read_save("A.SAV");
    ASSERT_EQ(edited.size(), plain.size());
    EXPECT_EQ(edited[GOLD_AT], 0x00);
    EXPECT_EQ(edited[GOLD_AT + 1], 0x7D);
    h = CreateFileW(L"saves\\caf\u00e9.SAV", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                    nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    unsigned char gold[2] = {};
    OVERLAPPED at{};
    at.Offset = GOLD_AT;
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, gold, 2, &got, &at));
    CloseHandle(h);
    EXPECT_EQ(gold[0], 0x00);
    EXPECT_EQ(gold[1], 0x7D);
}

}   // namespace
