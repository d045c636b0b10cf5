// The upper archive of the layering check's own test: it calls down, as it may.
int LowLayerCount();

int HighLayerCount() { return 1; }
int HighLayerTotal() { return LowLayerCount() + HighLayerCount(); }
