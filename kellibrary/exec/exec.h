// Command pipeline, output file names, look-ups, runner, rights check, show tech.
#ifndef KELLIBRARY_EXEC_EXEC_H_
#define KELLIBRARY_EXEC_EXEC_H_

#endif  // KELLIBRARY_EXEC_EXEC_H_
