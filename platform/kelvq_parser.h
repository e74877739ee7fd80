// The entry point of the router platform library that the agent calls.
#ifndef PLATFORM_KELVQ_PARSER_H_
#define PLATFORM_KELVQ_PARSER_H_

#ifdef __cplusplus
extern "C" {
#endif

// Called once at start-up with a null pointer; the agent ignores the
// result.
int kel_init(void* arg);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_KELVQ_PARSER_H_
