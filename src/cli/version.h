// The version tamrel says it is (--version) and writes into each record's
// settings; the build gives it.
#ifndef TAMREL_CLI_VERSION_H
#define TAMREL_CLI_VERSION_H

#ifndef TAMREL_VERSION
#define TAMREL_VERSION "0.0.0"
#endif

#endif
