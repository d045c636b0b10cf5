// The lower archive of the layering check's own test: it calls up.
int HighLayerCount();

int LowLayerCount() { return 1 + HighLayerCount(); }
