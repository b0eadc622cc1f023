# Sample: a clean machine. Setup finds no previous installation and opens the new package with
# its own arguments.
new_machine "Setup on a clean machine (Setup.exe /qn)"
snapshot clean-before
run_traced 'C:\media\Setup.exe' /qn
sleep 1
snapshot clean-after
show_changes clean-before clean-after
