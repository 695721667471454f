// Anchors the test support library; the helpers live in the other files here.
