#include "core/avvio.h"

int main() { return Karnelio(); }
