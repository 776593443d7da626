// Fuzzes the listing's name rules with any bytes a folder entry can hold.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "editor/saves.h"

namespace {

[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "saved-game name: %s\n", what);
    abort();
}

void check_accepted(const char *name, size_t length)
{
    if (length < 1 || length > 41) fail("accepted a name outside 1..41 bytes");
    if (name[0] == '.') fail("accepted a hidden name");
    for (size_t i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if ((c >= 1 && c <= 31) || c == 127) fail("accepted a name with a control byte");
    }
    if (length < 4 || strncasecmp(name + length - 4, ".SAV", 4) != 0)
        fail("accepted a name not ending in .SAV");

    // As the listing holds it: a NUL-terminated slot.
    save_list list{};
    memcpy(list.names[0], name, length);
    list.count = 1;
    save_path path = make_save_path(&list, 0);
    if (memchr(path.text, '\0', sizeof path.text) == nullptr) fail("save path without a NUL");
    size_t prefix = strlen(SAVE_PATH_PREFIX);
    if (memcmp(path.text, ".\\saves\\", prefix) != 0) fail("save path without its folder");
    if (strlen(path.text) != prefix + length || memcmp(path.text + prefix, name, length) != 0)
        fail("save path does not end in the name");
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 256) return -1;
    // An exactly sized copy, so that a read past `length` is reported.
    char *name = static_cast<char *>(malloc(size ? size : 1));
    memcpy(name, data, size);
    if (listable_name(name, size)) check_accepted(name, size);
    free(name);
    return 0;
}
