// Helpers shared by the tests of the settings: the options file as its
// format defines it, and a file-size limit that makes writes fail.
#pragma once
#include <sys/resource.h>

#include <cctype>
#include <csignal>
#include <cstring>
#include <string>

#include "core/globali.h"

// KARNELIO.OPT for a switch and a password: "%d %d ", then position i as
// (CODE[i] + k) mod 256 with k = 0 past the end, every 10 as 13 10.
inline std::string FileOpzioni(int backup, const std::string &pw) {
    std::string s = std::to_string(backup) + " " + std::to_string(pw.size()) + " ";
    for (size_t i = 0; i < 16; ++i) {
        unsigned k = i < pw.size() ? static_cast<unsigned char>(pw[i]) : 0u;
        char b = static_cast<char>((static_cast<unsigned>(CODE[i]) + k) & 0xFF);
        if (b == 10) s += '\r';
        s += b;
    }
    return s;
}

const std::string PREDEFINITA = KARNELIO_DEFAULT_PASSWORD;

// What a user types: the line editor upper-cases it.
inline std::string Minuscola(std::string s) {
    for (auto &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

inline void ImpostaPassword(const std::string &pw) {
    memset(PASSWORD, 0, sizeof PASSWORD);
    memcpy(PASSWORD, pw.data(), pw.size() < 16 ? pw.size() : 16);
}

