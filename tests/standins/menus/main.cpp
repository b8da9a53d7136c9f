// Carries the menus and string tables of menus.rc; it does nothing when run.
int main() { return 0; }
