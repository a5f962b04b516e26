// Core services of the main program.
