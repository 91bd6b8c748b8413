// The options file KARNELIO.OPT: "%d %d " (backup switch, password length)
// and the 16 scrambled bytes of the password buffer, as a DOS text file:
// every 10 goes to disk as 13 10, reading drops 13 and stops at 26.
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/globali.h"
#include "settings/extra.h"
#include "store/disco.h"

namespace {

// A text file cannot carry 13 or 26 back. Each addend lies between -6 and 13
// (mod 256), so every byte from 33 up scrambles to neither: the printable
// characters, the blank filler 0xFF and also the accented letters and the
// rest of the code page's upper half, which the keyboard types as well.
constexpr int16_t CODICI[16] = {7, 11, 2, 253, 9, 4, 12, 250, 5, 13, 1, 255, 8, 3, 251, 6};

std::string Contenuto() {
    char intestazione[32];
    int l = static_cast<int>(strnlen(PASSWORD, 16));
    snprintf(intestazione, sizeof intestazione, "%d %d ", BACKUP, l);
    std::string s = intestazione;
    for (int i = 0; i < 16; ++i) {
        unsigned k = i < l ? static_cast<unsigned char>(PASSWORD[i]) : 0u;
        s += static_cast<char>((static_cast<unsigned>(CODE[i]) + k) & 0xFF);
    }
    return s;
}

// Text-mode reader over the bytes of the file.
struct Lettore {
    std::string dati;
    size_t p = 0;
    int Car() { return p < dati.size() ? static_cast<unsigned char>(dati[p++]) : EOF; }
    int Guarda() const { return p < dati.size() ? static_cast<unsigned char>(dati[p]) : EOF; }
    // "%d": leading white space, optional sign, digits; 0 when nothing matched.
    int Intero(long &v) {
        while (Guarda() == ' ' || (Guarda() >= 9 && Guarda() <= 13)) ++p;
        size_t inizio = p;
        int segno = 1;
        if (Guarda() == '+' || Guarda() == '-') segno = Car() == '-' ? -1 : 1;
        if (Guarda() < '0' || Guarda() > '9') { p = inizio; return 0; }
        long n = 0;
        while (Guarda() >= '0' && Guarda() <= '9') {
            if (n < 1000000000L) n = n * 10 + (Car() - '0');
            else Car();
        }
        v = segno * n;
        return 1;
    }
};

// The file as text-mode reading sees it: 13 dropped, 26 ends it.
std::string LeggiTesto(const char *nome) {
    std::string s;
    for (char c : DiscoLeggiFile(nome, 4096)) {
        if (c == 26) break;
        if (c != 13) s += c;
    }
    return s;
}

}  // namespace

void ImpostaCodici() { memcpy(CODE, CODICI, sizeof CODE); }

int ScriviOpt() {
    std::string disco;
    for (char c : Contenuto()) {
        if (c == 10) disco += '\r';
        disco += c;
    }
    // The password is only scrambled: the file is readable by its owner alone.
    return DiscoSalva(NOME_OPT, disco.data(), disco.size(), 0600);
}

void LeggiOpt() {
    memset(PASSWORD, 0, sizeof PASSWORD);
    Lettore f{LeggiTesto(NOME_OPT)};
    long v = 0, l = 0;
    if (f.Intero(v)) {
        BACKUP = static_cast<int16_t>(v > SHRT_MAX ? SHRT_MAX : v < SHRT_MIN ? SHRT_MIN : v);
        if (!f.Intero(l)) l = 0;
    }
    f.Car();  // the space that ends the header
    if (l > 16) l = 16;
    for (int i = 0; i < l; ++i) {
        int c = f.Car();
        if (c == EOF) break;
        PASSWORD[i] = static_cast<char>((c - CODE[i]) & 0xFF);
    }
}
