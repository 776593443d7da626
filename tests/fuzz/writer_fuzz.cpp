// Fuzzes the screen writer through the console's own calls, on a real
// pseudo-terminal: whatever a name, a key code, a position or a colour
// holds, the terminal receives only the control sequences the console builds
// itself, and every cursor move and every cell stays inside the window.
#include <atomic>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

#include "console/console.h"
#include "console/terminal/keyboard.h"
#include "tests/fuzz/utf8_check.h"

namespace {

// Sent straight to the slave after each run: no UTF-8 text and no ASCII
// text holds these bytes, so the output ends right before them.
constexpr char END_MARK[] = "\xff\xfe\xff";
constexpr int MAX_FUZZ_INPUT = 1024;

int master_fd = -1;
int slave_fd = -1;
std::mutex received_lock;
std::string received;

void *drain_master(void *)
{
    char buffer[4096];
    for (;;) {
        pollfd p = {master_fd, POLLIN, 0};
        if (poll(&p, 1, -1) < 0) continue;
        ssize_t n = read(master_fd, buffer, sizeof buffer);
        if (n > 0) {
            std::lock_guard<std::mutex> hold(received_lock);
            received.append(buffer, static_cast<size_t>(n));
        }
    }
    return nullptr;
}

long now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// Everything the terminal got in this run, up to the mark.
std::string take_output()
{
    if (write(slave_fd, END_MARK, sizeof END_MARK - 1) != static_cast<ssize_t>(sizeof END_MARK - 1)) abort();
    long deadline = now_ms() + 10000;
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(received_lock);
            size_t at = received.find(END_MARK);
            if (at != std::string::npos) {
                std::string out = received.substr(0, at);
                received.erase(0, at + sizeof END_MARK - 1);
                return out;
            }
        }
        if (now_ms() > deadline) {
            fprintf(stderr, "writer: the terminal's output never ended\n");
            abort();
        }
        usleep(200);
    }
}

struct terminal_model {
    int width, height;
    bool utf8;
    bool known;   // the position is known: the writer has placed it
    int column, row;
    bool wrap_pending;
};

[[noreturn]] void fail(const std::string &out, size_t at, const char *what)
{
    fprintf(stderr, "writer: %s at output byte %zu of %zu:\n", what, at, out.size());
    size_t from = at > 40 ? at - 40 : 0;
    for (size_t i = from; i < out.size() && i < at + 40; i++) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        fprintf(stderr, i == at ? "[%02x]" : " %02x", c);
    }
    fprintf(stderr, "\n");
    abort();
}

// One cell of text as the terminal would draw it.
void print_cell(terminal_model *t, const std::string &out, size_t at, int width)
{
    if (width == 0) return;   // a mark on the cell before
    if (!t->known) fail(out, at, "text before the cursor was placed");
    if (t->wrap_pending) fail(out, at, "text past the last column, which wraps or scrolls");
    if (t->column + width - 1 > t->width) fail(out, at, "a wide character across the right edge");
    t->column += width;
    if (t->column > t->width) {
        t->column = t->width;
        t->wrap_pending = true;
    }
}

// A CSI sequence of the writer's forms: its parameters and final byte.
size_t check_csi(terminal_model *t, const std::string &out, size_t at)
{
    size_t i = at + 2;
    int params[3] = {0, 0, 0};
    int count = 0;
    bool digits = false;
    while (i < out.size() && ((out[i] >= '0' && out[i] <= '9') || out[i] == ';')) {
        if (out[i] == ';') {
            if (++count >= 3) fail(out, at, "too many parameters");
        } else {
            digits = true;
            params[count] = params[count] * 10 + (out[i] - '0');
            if (params[count] > 9999) fail(out, at, "a parameter out of range");
        }
        i++;
    }
    if (digits || count > 0) count++;
    if (i == out.size()) fail(out, at, "an unfinished control sequence");
    char final_byte = out[i];
    if (final_byte == 'm') {
        // colours only
    } else if (final_byte == 'H') {
        int row = count >= 1 && params[0] ? params[0] : 1;
        int column = count >= 2 && params[1] ? params[1] : 1;
        if (count > 2) fail(out, at, "a cursor move with more than two parameters");
        if (row < 1 || row > t->height || column < 1 || column > t->width)
            fail(out, at, "a cursor move outside the window");
        t->known = true;
        t->row = row;
        t->column = column;
        t->wrap_pending = false;
    } else if (final_byte == 'J') {
        if (count != 1 || params[0] != 2) fail(out, at, "an erase other than the whole screen");
    } else if (final_byte == 'n') {
        if (count != 1 || params[0] != 6) fail(out, at, "a report request other than the position");
    } else {
        fail(out, at, "a control sequence the writer does not build");
    }
    return i + 1;
}

// The keyboard settings the console asks for and gives back (they go out
// ahead of the first write, here when a screen's worth fills the buffer),
// and the cursor save before the flags question and the pop: fixed
// sequences, no cursor move.
// clang-format off
const char *const KEYBOARD_SEQUENCES[] = {
    KITTY_PUSH_FLAGS, KITTY_POP_FLAGS, FLAGS_QUESTION,
    MODIFY_OTHER_KEYS_ON, MODIFY_OTHER_KEYS_OFF, WIN32_INPUT_MODE_ON, WIN32_INPUT_MODE_OFF, SAVE_CURSOR,
};
// clang-format on

size_t keyboard_sequence_at(const std::string &out, size_t at)
{
    for (const char *seq : KEYBOARD_SEQUENCES)
        if (out.compare(at, strlen(seq), seq) == 0) return strlen(seq);
    return 0;
}

void check_output(terminal_model *t, const std::string &out)
{
    size_t i = 0;
    while (i < out.size()) {
        auto b = static_cast<unsigned char>(out[i]);
        if (size_t fixed = keyboard_sequence_at(out, i)) {
            i += fixed;
        } else if (b == 0x1B) {
            if (i + 1 < out.size() && out[i + 1] == '[') {
                i = check_csi(t, out, i);
            } else if (i + 1 < out.size() && out[i + 1] == 'D') {
                if (t->known && t->row < t->height) t->row++;
                t->wrap_pending = false;
                i += 2;
            } else {
                fail(out, i, "an escape the writer does not build");
            }
        } else if (b == 0x07) {
            i++;
        } else if (b == '\r' && i + 1 < out.size() && out[i + 1] == '\n') {
            t->column = 1;
            if (t->known && t->row < t->height) t->row++;
            t->wrap_pending = false;
            i += 2;
        } else if (b < 0x20 || b == 0x7F) {
            fail(out, i, "a control byte");
        } else if (b < 0x80) {
            print_cell(t, out, i, 1);
            i++;
        } else {
            unsigned cp = 0;
            int n = t->utf8 ? utf8_char(reinterpret_cast<const unsigned char *>(out.data()) + i,
                                        out.size() - i, &cp)
                            : 0;
            if (n == 0) fail(out, i, t->utf8 ? "not UTF-8" : "not ASCII on an ASCII terminal");
            if (cp < 0xA0) fail(out, i, "a C1 control");
            int width = wcwidth(static_cast<wchar_t>(cp));
            if (width < 0) fail(out, i, "a character of no known width");
            print_cell(t, out, i, width);
            i += static_cast<size_t>(n);
        }
    }
}

struct reader {
    const uint8_t *data;
    size_t size;
    size_t at;
};

unsigned char next_byte(reader *r) { return r->at < r->size ? r->data[r->at++] : 0; }

void check_cursor(int width, int height)
{
    int column = cursor_column(), row = cursor_row();
    if (column < 1 || column > width || row < 1 || row > height) {
        fprintf(stderr, "writer: its cursor %d,%d is outside the %dx%d window\n", column, row, width, height);
        abort();
    }
}

// The console treats an alarm as a signal that ends the program, and the
// fuzzer's clock for slow inputs is one. Blocked in every thread from the
// start, it never ends a run; the wait for the output has its own bound.
void block_alarm()
{
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
}

}   // namespace

// The console's own crash handlers would end the process without a report:
// the sanitizer keeps its handlers, so a crash in the writer is a finding.
extern "C" const char *__asan_default_options() { return "allow_user_segv_handler=0"; }

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    master_fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_fd < 0 || grantpt(master_fd) != 0 || unlockpt(master_fd) != 0) abort();
    slave_fd = open(ptsname(master_fd), O_RDWR | O_NOCTTY);
    if (slave_fd < 0) abort();
    block_alarm();   // before any other thread starts, so that each inherits it
    pthread_t thread;
    if (pthread_create(&thread, nullptr, drain_master, nullptr) != 0) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3 || size > MAX_FUZZ_INPUT) return -1;
    reader r = {data, size, 0};
    int width = 80 + next_byte(&r) % 121;
    int height = 25 + next_byte(&r) % 36;
    bool utf8 = next_byte(&r) & 1;
    winsize ws = {};
    ws.ws_col = static_cast<unsigned short>(width);
    ws.ws_row = static_cast<unsigned short>(height);
    ioctl(master_fd, TIOCSWINSZ, &ws);
    setenv("LC_ALL", utf8 ? "C.UTF-8" : "C", 1);
    // A terminal whose terminfo entry lacks bce has its blanks written as
    // spaces: the same sequences, many more of them.
    setenv("TERM", data[2] & 4 ? "screen" : "xterm-256color", 1);

    if (console_start_on(slave_fd) != CONSOLE_READY) {
        fprintf(stderr, "writer: the console did not start on the pseudo-terminal\n");
        abort();
    }
    // Placed first, so that no position question waits for an answer.
    if (data[2] & 2)
        clear_screen();
    else
        move_cursor(1, 1);
    while (r.at < r.size) {
        switch (next_byte(&r) % 5) {
        case 0: {
            int column = static_cast<signed char>(next_byte(&r)) + width / 2;
            int row = static_cast<signed char>(next_byte(&r)) / 2 + height / 2;
            move_cursor(column, row);
            break;
        }
        case 1: set_text_color(static_cast<short>(next_byte(&r) | next_byte(&r) << 8)); break;
        case 2: {
            // A name: any bytes but NUL, as a folder could hold.
            size_t n = next_byte(&r) % 64;
            char text[64];
            size_t k = 0;
            while (k < n && r.at < r.size) {
                unsigned char c = next_byte(&r);
                if (c != 0) text[k++] = static_cast<char>(c);
            }
            text[k] = 0;
            screen_printf("%s", text);
            break;
        }
        case 3:
            // A key code, echoed as the menu echoes it: 0 and controls too.
            screen_printf("%c", next_byte(&r));
            break;
        case 4: clear_screen(); break;
        }
        check_cursor(width, height);
    }
    console_stop();

    terminal_model t = {width, height, utf8, false, 1, 1, false};
    check_output(&t, take_output());
    return 0;
}
