// Nothing: the embedded text is added to this library by the build.
