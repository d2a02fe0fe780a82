// An image that only holds the loop shapes (shapes.S) for the tests to call
// on the virtual board; after the start-up it waits.
int main(void) {
    for (;;) {
    }
}
