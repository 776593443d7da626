// The codes the editor reads from input that comes in several reads, as
// the terminal's input side takes its items: shared by the tests of the
// reader and of the key records.
#pragma once

#include "console/keys.h"
#include "support/input_text.h"

#include <string>
#include <vector>

// Input as the terminal's reads bring it: each read's bytes, and whether
// the wait for the rest of a sequence runs out after it (a gap longer than
// the wait) or not (the next read comes in time; a resize or a continue
// may wake the wait meanwhile, which changes nothing).
struct read_chunk {
    std::string bytes;
    bool wait_ends;
};

// The codes the editor reads, as the terminal's input side takes items:
// whole items as they come, and once the wait has run out, what waits.
// With `protocol` the keyboard protocol is on; once a key record has come,
// the terminal is known to send records, as the input side learns it.
inline std::string codes_read(const std::vector<read_chunk> &reads, bool protocol)
{
    decode_mode mode = {protocol, false};
    std::string input;
    reader_state state = READER_AT_ITEM;
    std::string out;
    auto take = [&](bool complete) {
        item_verdict n = term::judge_first(reinterpret_cast<const unsigned char *>(input.data()),
                                           int(input.size()), complete, mode, state);
        if (n.kind == VERDICT_NEED_MORE) return false;
        if (n.item.record) mode.records = true;
        if (n.kind == VERDICT_KEY && lookup_key(n.item.key).count > 0)
            out += (out.empty() ? "" : " ") + term::hex_codes(lookup_key(n.item.key));
        input.erase(0, size_t(n.item.length > 0 ? n.item.length : 1));
        state = n.item.after;
        return true;
    };
    for (const read_chunk &r : reads) {
        input += r.bytes;
        while (!input.empty() && take(false)) {
        }
        if (r.wait_ends && !input.empty()) {
            take(true);
            while (!input.empty() && take(false)) {
            }
        }
    }
    return out.empty() ? "none" : out;
}

struct stream_case {
    const char *what;
    std::vector<read_chunk> reads;
    bool protocol;
    const char *want;
};
