#include "console/terminal/decode/verdict.h"

namespace {

// Keys typed between the push and its taking hold come as reports, those
// typed before it as their terminal sends them without it, and the two
// dialects differ on some of the older forms (CSI 1 ~, the Linux console's
// Shift+F keys, xterm's Meta): so while the flags question is open, input
// waits undecoded for the answer. A terminal answers in order, so a
// position report (or the editor's own question read back) ahead of any
// flags answer says that none is coming.
verdict_kind flags_verdict(const unsigned char *bytes, int count, reader_state state,
                           const verdict_context &context, reply *first)
{
    find_reply(bytes, count, state, first);
    if (first->kind == REPLY_KEYBOARD_FLAGS) return VERDICT_FLAGS_AHEAD;
    bool none_coming = first->kind == REPLY_POSITION || first->kind == REPLY_MALFORMED ||
                       first->kind == REPLY_OWN_QUESTION;
    if (none_coming || context.input_full || !context.flags_waiting) return VERDICT_NO_FLAGS;
    return VERDICT_HOLD;
}

verdict_kind report_verdict(const input_next &next, const position_question &question)
{
    switch (role_of_report(next.found, question)) {
    case REPORT_ANSWER: return VERDICT_ANSWER;
    case REPORT_KEY: return next.item.kind == INPUT_KEY ? VERDICT_KEY : VERDICT_NOTHING;
    case REPORT_REFUSED: return VERDICT_REFUSED;
    case REPORT_LATE: return VERDICT_LATE;
    }
    return VERDICT_NOTHING;
}

}   // namespace

item_verdict judge_input(const unsigned char *bytes, int count, bool complete, reader_state state,
                         const verdict_context &context)
{
    item_verdict v = {};
    v.item.after = state;
    if (count <= 0) {
        v.kind = VERDICT_NEED_MORE;
        return v;
    }
    if (context.flags_open) {
        // Taking nothing: the caller closes or keeps the question, and asks again.
        v.kind = flags_verdict(bytes, count, state, context, &v.found);
        if (v.kind != VERDICT_FLAGS_AHEAD) v.found = {};
        return v;
    }
    input_next next = next_input(bytes, count, complete, context.mode, state);
    v.item = next.item;
    v.found = next.found;
    if (next.item.kind == INPUT_NEED_MORE) {
        v.kind = VERDICT_NEED_MORE;
        return v;
    }
    switch (next.found.kind) {
    case REPLY_NONE:
    case REPLY_PARTIAL: v.kind = next.item.kind == INPUT_KEY ? VERDICT_KEY : VERDICT_NOTHING; break;
    case REPLY_KEYBOARD_FLAGS: v.kind = VERDICT_FLAGS; break;
    case REPLY_OWN_QUESTION: v.kind = VERDICT_OWN_QUESTION; break;
    case REPLY_POSITION:
    case REPLY_MALFORMED: v.kind = report_verdict(next, context.question); break;
    }
    return v;
}
