#include "platform/kelvq_parser.h"

// Off the router there is nothing to set up.
extern "C" int kel_init(void* /*arg*/) { return 0; }
