// A ~/.netrc of junk entries made from arbitrary bytes, with one entry the
// model writes in the middle: the reader finds that entry's login and
// password (quoted with escapes, or plain words), by its host in any case,
// with or without its user named, and tells that the text holds passwords.
#include <cstdint>
#include <string>

#include "fuzz/comune.h"
#include "sincro/sincro.h"

namespace {

// A token as a netrc writes it: quoted, its quotes, backslashes and line
// ends escaped.
std::string Quotata(const std::string &s) {
    std::string r = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') r += '\\', r += c;
        else if (c == '\n') r += "\\n";
        else if (c == '\r') r += "\\r";
        else if (c == '\t') r += "\\t";
        else r += c;
    }
    return r + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::Prepara(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dati, size_t n) {
    const std::string in(reinterpret_cast<const char *>(dati), n);
    // The input: login, password, junk before, junk after (any bytes, in an
    // entry of another host), split by NULs.
    std::string parti[4];
    for (size_t i = 0, k = 0; i < in.size(); ++i) {
        if (in[i] == '\0' && k < 3) ++k;
        else parti[k] += in[i];
    }
    const std::string &login = parti[0], &parola = parti[1];
    if (login.empty()) return 0;
    // Junk before: words of lowercase letters and digits (no '.', so no host
    // of it is the model's; no quote, so none runs into the entry); a
    // keyword it leaves without a value takes a word of the fixed entry
    // after it, and a macro ends at that entry's blank line.
    std::string prima;
    for (char c : parti[2]) {
        const unsigned char u = static_cast<unsigned char>(c);
        prima += (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '\n' ? c : ' ';
    }
    const std::string host = "dav.example.org";
    const std::string t = prima + "\nmachine altro.invalid login x password y\n\n" + "machine " + host + " login " +
                          Quotata(login) + " password " + Quotata(parola) + "\nmachine dopo.invalid " + parti[3];
    for (const std::string &h : {host, std::string("DAV.Example.ORG")})
        for (const std::string &u : {std::string(), login}) {
            std::string l, p;
            int con = 0;
            fuzz::Verifica(CercaNetrc(t, h, u, l, p, con) == 1, "the model's entry was not found");
            fuzz::Verifica(l == login, "the login found is not the entry's");
            fuzz::Verifica(p == parola, "the password found is not the entry's");
            fuzz::Verifica(con == 1, "a text with a password not told as one");
        }
    return 0;
}
