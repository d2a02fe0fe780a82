// Demo application entry.
int main(void) {
    for (;;) {
    }
}
