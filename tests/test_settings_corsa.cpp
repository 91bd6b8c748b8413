// Whole runs of the program in-process: start-up, login, menu, backup on exit
// and shutdown, one run after the other in the same directory.
#include <string>
#include <vector>

#include "console/gui.h"
#include "impostazioni.h"
#include "corsa.h"
#include "screens/screens.h"
#include "settings/extra.h"

namespace {

std::vector<int> operator+(std::vector<int> a, const std::vector<int> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::vector<int> T(const std::string &s) { return {s.begin(), s.end()}; }

const std::vector<int> LOGIN = T(Minuscola(PREDEFINITA) + "\r");
const std::vector<int> ESCI_SI = {tasti::ESC, 's'};          // leave from the menu
const std::vector<int> ESC = {tasti::ESC};

}  // namespace

TEST_F(Corsa, StoreARecordLeaveWithBackupRestartAndFindIt) {
    // First start in an empty directory: F1, one record stored, Esc back to the menu.
    auto prima = LOGIN + std::vector<int>{tasti::F1} + T("rossi\rmario\r0612345\rs") +
                 std::vector<int>{tasti::ESC, 's'} + ESCI_SI + ESC;
    EXPECT_EQ(Avvia(prima), 0);
    std::string dati = Leggi(NOME_DATI);
    ASSERT_EQ(dati.size(), static_cast<size_t>(LUNGREC));
    EXPECT_EQ(dati.substr(0, 5), "ROSSI");
    EXPECT_NE(dati.find("MARIO"), std::string::npos);
    EXPECT_EQ(Leggi(NOME_BAK), dati);
    EXPECT_TRUE(MostravaMai("Backup ultimato ! [Esc] esci"));
    EXPECT_EQ(Leggi(NOME_OPT), FileOpzioni(1, PREDEFINITA));
    SchermoFinale();

    // Restart: the list shows the record; leave again, the backup is remade.
    Scrivi(NOME_BAK, "vecchio");
    auto seconda = LOGIN + std::vector<int>{tasti::F2, 't'} + ESCI_SI + ESC;
    EXPECT_EQ(Avvia(seconda), 0);
    size_t lista = LOGIN.size() + 1;   // the key awaited on the page list
    EXPECT_NE(SeamSchermataRiga(lista, 7).find("ROSSI"), std::string::npos);
    EXPECT_NE(SeamSchermataRiga(lista, 7).find("MARIO"), std::string::npos);
    EXPECT_EQ(Leggi(NOME_DATI), dati);
    EXPECT_EQ(Leggi(NOME_BAK), dati);
    SchermoFinale();
}

TEST_F(Corsa, ARefusedLoginEndsWithoutMenuOrBackup) {
    auto tasti = T("uno\rdue\rtre\r") + std::vector<int>{'x', tasti::ESC};
    EXPECT_EQ(Avvia(tasti), 0);
    EXPECT_TRUE(MostravaMai("Accesso Negato !"));
    EXPECT_FALSE(MostravaMai("Principale"));
    EXPECT_FALSE(Esiste(NOME_BAK));
    SchermoFinale();
}

TEST_F(Corsa, WithTheSwitchOffTheProgramEndsRightAfterTheQuestion) {
    // F4, F2 turns the backup off; the next run leaves without one.
    EXPECT_EQ(Avvia(LOGIN + std::vector<int>{tasti::F4, tasti::F2, tasti::ESC} + ESCI_SI), 0);
    EXPECT_EQ(Leggi(NOME_OPT), FileOpzioni(0, PREDEFINITA));
    EXPECT_FALSE(Esiste(NOME_BAK));
    EXPECT_EQ(Avvia(LOGIN + ESCI_SI), 0);
    EXPECT_FALSE(Esiste(NOME_BAK));
    EXPECT_FALSE(MostravaMai("Backup ultimato"));
}

TEST_F(Corsa, APasswordChangedInOneRunGuardsTheNext) {
    auto cambio = LOGIN + std::vector<int>{tasti::F4, tasti::F1} + LOGIN + T("nuova1\rnuova1\r") +
                  std::vector<int>{tasti::ESC, tasti::ESC} + ESCI_SI + ESC;
    EXPECT_EQ(Avvia(cambio), 0);
    EXPECT_EQ(Avvia(LOGIN + LOGIN + LOGIN + ESC), 0);   // the old one is refused
    EXPECT_FALSE(MostravaMai("Principale"));
    EXPECT_EQ(Avvia(T("nuova1\r") + ESCI_SI + ESC), 0);
    EXPECT_TRUE(MostravaMai("Principale"));
}
