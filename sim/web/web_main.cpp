// The module has no main loop of its own: the worker (or a Node script)
// calls the exports. Returning from main keeps the runtime alive for them.
int main() { return 0; }
