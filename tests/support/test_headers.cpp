// The program that holds the test programs' precompiled headers needs a
// source of its own to be compiled with them; its main is the test library's.
