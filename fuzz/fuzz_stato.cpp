// Arbitrary bytes as KARNELIO.STATO, and states made from them. The first
// byte chooses: even, the bytes are a state file as an editor or another
// program may leave it; odd, they are the fields of a state, any bytes
// (tabs, CR, LF, '%', '*', bytes that are no UTF-8), that the writer must
// keep exactly. Either way a state that was read, or made, is a fixed
// point: written (as text, and to the disk) it reads back the same, every
// collection's URL, token, authentication and pairs; its text is the same
// when written again; it is printable ASCII, one line a collection and a
// pair; and a file the reader took holds as many lines as that.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/globali.h"
#include "fuzz/comune.h"
#include "sincro/sincro.h"
#include "store/proc.h"
#include "tests/stato_campi.h"

namespace {

size_t Righe(const STATO &s) {
    size_t n = 1;
    for (const STATO_RUBRICA &r : s.rubriche) n += (s.vecchio ? 0 : 1) + r.coppie.size();
    return n;
}

// The fields of a state taken from the bytes: each field up to a 0x00 (a
// 0x01 before any byte keeps it as itself), the counts from the bytes too.
struct Sorgente {
    const uint8_t *p, *fine;
    int Fine() const { return p >= fine; }
    unsigned Byte() { return p < fine ? *p++ : 0; }
    std::string Campo() {
        std::string s;
        while (p < fine && *p != 0) {
            if (*p == 1 && p + 1 < fine) ++p;
            s += static_cast<char>(*p++);
        }
        if (p < fine) ++p;
        return s;
    }
};

STATO Fatto(Sorgente &f) {
    static const char *const METODI[] = {"", "basic", "digest"};
    STATO s;
    std::vector<std::string> url;
    while (!f.Fine() && s.rubriche.size() < 8) {
        STATO_RUBRICA r;
        r.url = f.Campo();
        while (std::find(url.begin(), url.end(), r.url) != url.end()) r.url += "/" + std::to_string(url.size());
        url.push_back(r.url);
        r.token = f.Campo();
        r.metodo = METODI[f.Byte() % 3];
        for (unsigned n = f.Byte() % 8; n > 0 && !f.Fine(); --n) {
            COPPIA c;
            c.href = f.Campo();
            if (c.href.empty()) c.href = "/";
            c.etag = f.Campo();
            c.uid = f.Campo();
            if (f.Byte() & 1) {   // else a card that gave no record
                c.record = f.Campo();
                c.record.resize(LUNGREC, static_cast<char>(0xFF));
            }
            r.coppie.push_back(std::move(c));
        }
        s.rubriche.push_back(std::move(r));
    }
    return s;
}

// s written and read back, as text and through the disk.
void Tondo(const STATO &s) {
    std::string t;
    fuzz::Verifica(TestoStato(s, t) == 1, "a state read or made cannot be written");
    for (unsigned char b : t)
        fuzz::Verifica(b == '\t' || b == '\n' || (b >= 0x20 && b < 0x7f), "the text holds a byte that is no printable ASCII");
    fuzz::Verifica(static_cast<size_t>(std::count(t.begin(), t.end(), '\n')) == Righe(STATO{s.rubriche, 0}),
                   "not one line a collection and a pair");
    STATO l;
    fuzz::Verifica(LeggiTestoStato(t, l) == 1, "the text written is not read back");
    fuzz::Verifica(CampiStato(l) == CampiStato(s), "read back, not the state written");
    std::string u;
    fuzz::Verifica(TestoStato(l, u) == 1 && u == t, "written again, another text");
    fuzz::Verifica(ScriviStato(s) == 1, "the state is not written to the disk");
    fuzz::Verifica(fuzz::Leggi(NOME_STATO) == t, "the file is not the text");
    STATO d;
    fuzz::Verifica(LeggiStato(d) == 1 && CampiStato(d) == CampiStato(s), "read back from the disk, not the state written");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::Prepara(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dati, size_t n) {
    if (n == 0) return 0;
    fuzz::InCartella qui;
    if (dati[0] & 1) {
        Sorgente f{dati + 1, dati + n};
        Tondo(Fatto(f));
        return 0;
    }
    const std::string testo(reinterpret_cast<const char *>(dati) + 1, n - 1);
    STATO s;
    const int c = LeggiTestoStato(testo, s);
    fuzz::Verifica(c == 1 || c == -1, "neither read nor refused");
    if (c < 0) {
        fuzz::Verifica(s.rubriche.empty(), "a state refused left parts behind");
        return 0;
    }
    fuzz::Verifica(static_cast<size_t>(std::count(testo.begin(), testo.end(), '\n')) == Righe(s),
                   "the lines read are not the file's");
    fuzz::Verifica(s.vecchio == (testo.rfind("KARNELIO.STATO 1", 0) == 0), "the form told is not the header's");
    Tondo(s);
    return 0;
}
