// A password no one else can read: the login and change dialogs put blanks,
// not the typed letters, in the cells, so that neither the terminal's screen
// nor what was written to it holds the secret.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/gui.h"
#include "impostazioni.h"
#include "prova.h"
#include "sessione.h"
#include "settings/extra.h"

namespace {

constexpr uint8_t ROSSO_SU_ROSSO = 0x44;

class Celata : public Prova {
protected:
    void SetUp() override {
        Prova::SetUp();
        ImpostaCodici();
        SeamPremuti(true);
    }
};

// The cells from (x, 12) of the screen: n red blanks on red, then the
// yellow underscores.
void CampoCelato(int x, int n) {
    for (int i = 0; i < 16; ++i) {
        Cella c = SeamCella(x + i, 12);
        if (i < n) {
            EXPECT_EQ(c.car, ' ') << "column " << x + i;
            EXPECT_EQ(c.attr, ROSSO_SU_ROSSO) << "column " << x + i;
        } else {
            EXPECT_EQ(c.car, '_') << "column " << x + i;
        }
    }
}

}  // namespace

// Each field of both dialogs: what is typed leaves blanks, the cursor moves
// on as with letters, Backspace brings the underscore back, and the text
// handed back is the one typed.
TEST_F(Celata, BothDialogsLeaveBlanksInTheCells) {
    SeamTesto("ab");
    EXPECT_THROW(Password(1), SeamTastiFiniti);
    CampoCelato(46, 2);
    EXPECT_EQ(SeamCursoreX(), 48);

    SeamAttiva();
    ImpostaCodici();
    SeamPremuti(true);
    SeamTesto("xyz");
    SeamTasti({tasti::BACKSPACE});
    EXPECT_THROW(Password(1), SeamTastiFiniti);
    CampoCelato(46, 2);
    EXPECT_EQ(SeamCursoreX(), 48);

    // The change: the current password, the new one (after "Nuova ... [" at 31), its confirmation.
    SeamAttiva();
    ImpostaCodici();
    SeamPremuti(true);
    ScriviOpt();
    SeamTesto(Minuscola(PREDEFINITA) + "\rsegreto");
    EXPECT_THROW(CambiaPassword(), SeamTastiFiniti);
    CampoCelato(46, 7);
}

TEST_F(Celata, TheTextIsTheOneTypedAndChangesGoThrough) {
    ScriviOpt();
    SeamTesto(Minuscola(PREDEFINITA) + "\rsegreto\rsegreto\r");
    SeamTasti({tasti::ESC});
    CambiaPassword();
    EXPECT_STREQ(PASSWORD, "SEGRETO");
    SeamTesto("segreto\r");
    EXPECT_EQ(Password(1), 1);
    // With Esc as with Enter, and a blank typed as the filler.
    SeamTesto("a b");
    SeamTasti({tasti::ESC});
    char *s = InputNascosto(16, "");
    EXPECT_EQ(std::string(s), std::string("A\xFF" "B"));
}

// On a real terminal: the screen as tmux holds it, its scrollback, and every
// byte the program wrote to the terminal never carry a character typed in a
// password field. The characters chosen are ones the program never writes
// otherwise.
TEST(ParolaNascosta, NoTypedCharacterReachesTheTerminal) {
    using namespace e2e;
    using ::testing::AssertionResult;
    const char *const segni[] = {"½", "«", "»"};
    auto Pulito = [&](const std::string &testo) {
        for (const char *c : segni)
            if (testo.find(c) != std::string::npos) return AssertionFailure() << c << " in:\n" << testo;
        return AssertionSuccess();
    };
    Sessione s;
    ASSERT_TRUE(s.Avviata());
    s.RegistraUscita();
    s.Via();
    ASSERT_TRUE(s.Vede("Inserisci parola d'ordine: [________________]"));
    // Two wrong attempts, the screen read while the text is in the field.
    for (const std::string p : {"½«»", "«½»«"}) {
        s.Scrivi(p);
        const std::string campo = std::string(p.size() / 2, ' ') + std::string(16 - p.size() / 2, '_');
        ASSERT_TRUE(s.Vede("Inserisci parola d'ordine: [" + campo + "]"));
        EXPECT_TRUE(Pulito(s.Schermo()));
        s.Tasti({"Enter"});
        ASSERT_TRUE(s.Vede("Inserisci parola d'ordine: [________________]"));
    }
    ASSERT_TRUE(s.Accedi(PAROLA));
    // The change: the current password, then a new one of those characters, twice.
    s.Tasti({"F4"});
    ASSERT_TRUE(s.Vede("*** Opzioni ***"));
    s.Tasti({"F1"});
    ASSERT_TRUE(s.Vede("Inserisci parola d'ordine: [________________]"));
    ASSERT_TRUE(s.Segreto(PAROLA));
    ASSERT_TRUE(s.Vede("Nuova parola d'ordine: [____|___________]"));
    s.Scrivi("½«»½«»");
    ASSERT_TRUE(s.Vede("Nuova parola d'ordine: [      __________]"));
    EXPECT_TRUE(Pulito(s.Schermo()));
    s.Tasti({"Enter"});
    ASSERT_TRUE(s.Vede("Riscrivila !: [________________]"));
    ASSERT_TRUE(s.Segreto("½«»½«»"));
    ASSERT_TRUE(s.Vede("Parola d'ordine cambiata ! [Esc] torna"));
    EXPECT_EQ(s.Leggi("KARNELIO.OPT"), OPZIONI(1, "\xAB\xAE\xAF\xAB\xAE\xAF"));
    s.Tasti({"Escape"});
    ASSERT_TRUE(s.Vede("*** Opzioni ***"));
    s.Tasti({"Escape"});
    ASSERT_TRUE(s.EsciConBackup());
    EXPECT_TRUE(Pulito(s.Schermo()));
    EXPECT_TRUE(Pulito(s.Storia()));
    const std::string uscita = s.Uscita();
    EXPECT_GT(uscita.size(), 1000u);   // the whole run was recorded
    EXPECT_TRUE(Pulito(uscita));
}
