#include "console/cp437.h"
#include "prova.h"

using Console = Prova;

TEST_F(Console, LiteralsBecomeCp437Bytes) {
    EXPECT_STREQ("Menù"_k, "Men\x97");
    EXPECT_STREQ("é ■ ╔═╗║╚╝ ╙─╜╟╢"_k, "\x82 \xFE \xC9\xCD\xBB\xBA\xC8\xBC \xD3\xC4\xBD\xC7\xB6");
    for (int b = 1; b < 256; ++b) {
        if (b == 0xFF || (b >= 0x20 && b < 0x7F)) continue;
        EXPECT_EQ(cp437::Byte(cp437::GLIFI[b]), b) << "byte " << b;
    }
}
