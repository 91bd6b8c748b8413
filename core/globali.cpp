/*
 * Defines the state shared across the program and puts it back to its starting values on request.
 */
#include "core/globali.h"

#include "core/avvio.h"

#include <cstring>

#include "store/disco.h"

FILE *FD = nullptr;
int32_t MAXBLOCCHI = 0;
int16_t ESCI = 0;
int16_t FLAG = 0;
int16_t BACKUP = 1;
char PASSWORD[17] = KARNELIO_DEFAULT_PASSWORD;
int16_t CODE[16] = {0};
int SOLA_LETTURA = 0;

static_assert(sizeof(KARNELIO_DEFAULT_PASSWORD) <= sizeof(PASSWORD),
              "the default password holds at most 16 characters");

void AzzeraGlobali() {
    if (FD) fclose(FD);
    FD = nullptr;
    MAXBLOCCHI = 0;
    ESCI = 0;
    FLAG = 0;
    BACKUP = 1;
    // strcpy stops at the NUL, so clearing first keeps an older, longer password from leaving its
    // tail.
    memset(PASSWORD, 0, sizeof PASSWORD);
    strcpy(PASSWORD, KARNELIO_DEFAULT_PASSWORD);
    memset(CODE, 0, sizeof CODE);
    SOLA_LETTURA = 0;
    RilasciaBlocchi();
}
