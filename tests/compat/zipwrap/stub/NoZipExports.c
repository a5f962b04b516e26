/* A shared library that loads like the zip library but lacks its two functions, for the
   binding's missing-export path. */

__attribute__((visibility("default"))) int ZipWrapStubMarker(void)
{
    return 1;
}
