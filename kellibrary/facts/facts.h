// System facts and the shared services every other folder calls.
#ifndef KELLIBRARY_FACTS_FACTS_H_
#define KELLIBRARY_FACTS_FACTS_H_

#include "kellibrary/facts/agent_env.h"
#include "kellibrary/facts/agentlog.h"
#include "kellibrary/facts/buildinfo.h"
#include "kellibrary/facts/clock.h"
#include "kellibrary/facts/debug.h"
#include "kellibrary/facts/fatal.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/inventory.h"
#include "kellibrary/facts/netns.h"
#include "kellibrary/facts/patterns.h"
#include "kellibrary/facts/process_runner.h"
#include "kellibrary/facts/quoting.h"
#include "kellibrary/facts/sysfacts.h"
#include "kellibrary/facts/text.h"
#include "kellibrary/facts/timestamp.h"

#endif  // KELLIBRARY_FACTS_FACTS_H_
