// Stands in for a built bootstrapper where only its file is read: it carries the settings
// block of the build it is linked with, and does nothing.
int main() {
    return 0;
}
