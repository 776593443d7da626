// An empty program, built like k3edit: what the loader and the C library
// cost before any of the editor's own code runs.
int main() { return 0; }
