// Off it goes: the view the address names, drawn from the recent days first.
readHash();
render();
load(firstRead);
