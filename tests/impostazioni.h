// Helpers shared by the tests of the settings: the options file's bytes (the
// one encoder, verifica.h's, with its own copy of the scramble table), the
// default password and the password as a user types it.
#pragma once
#include <cctype>
#include <cstring>
#include <string>

#include "core/globali.h"
#include "verifica.h"

// KARNELIO.OPT for a switch and a password: "%d %d ", then position i as
// (addend i + k) mod 256 with k = 0 past the end, every 10 as 13 10.
inline std::string FileOpzioni(int backup, const std::string &pw) { return verifica::Opzioni(backup, pw); }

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
