"""Halvane: analysis of molecular-dynamics trajectories.

The compiled kernels live in the submodules, for example
``from halvane import displacement_kernels``.
"""
